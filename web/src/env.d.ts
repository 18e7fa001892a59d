// Settings of the build that the page is compiled with (see vite.config.ts).
interface ImportMetaEnv {
  /** The shell's update feed (the CMake setting QDRC_UPDATER_ENDPOINT). */
  readonly VITE_QDRC_UPDATER_ENDPOINT: string;
}
