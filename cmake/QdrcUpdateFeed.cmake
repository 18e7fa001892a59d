# The address of the update feed: one build setting for every part that names it, the shell's
# application context and updater (which fetch it) and the page (whose About links to its
# folder). Give it with -D at configure time; its path must end "/quillbrook-drc/latest.json".
# The page's own build outside CMake reads the default below (web/vite.config.ts).
include_guard(GLOBAL)

set(QDRC_UPDATER_ENDPOINT "https://updates.brackenmoor.com/quillbrook-drc/latest.json"
    CACHE STRING "HTTPS address of the update feed")
