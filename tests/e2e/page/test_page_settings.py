"""The settings sheet's About section, opened from the gear button."""

import os

from selenium.webdriver.common.by import By

from conftest import button_named, wait_for


def about_lines(driver):
    """The texts of the paragraphs of the About section, once it is shown."""
    for heading in driver.find_elements(By.XPATH, "//*[normalize-space(text())='About']"):
        if not heading.is_displayed():
            continue
        section = heading.find_element(By.XPATH, "./..")
        return [p.get_attribute("textContent").strip()
                for p in section.find_elements(By.TAG_NAME, "p")]
    return []


def test_about_shows_the_program_and_ffmpeg_versions(started):
    driver = started.driver
    kind, version = started.invoke("plugin:app|version")
    assert (kind, version) == ("ok", "1.1.0")
    kind, ffmpeg_line = started.invoke("get_ffmpeg_version")
    assert kind == "ok" and ffmpeg_line.startswith("ffmpeg version"), ffmpeg_line

    wait_for(lambda: button_named(driver, "Settings"), what="the gear button").click()
    wait_for(lambda: button_named(driver, "Close settings"), what="the settings sheet")

    def versions_shown():
        lines = about_lines(driver)
        ffmpeg = [l for l in lines if l.startswith("FFmpeg sidecar: ffmpeg version")]
        product = [l for l in lines if l == "Quillbrook DRC v1.1.0"]
        return (product, ffmpeg) if product and ffmpeg else None

    _, ffmpeg_shown = wait_for(versions_shown, what="the versions in About")
    assert ffmpeg_shown[0].removeprefix("FFmpeg sidecar: ") in ffmpeg_line


def test_the_updates_link_is_the_folder_of_the_shells_update_feed(started):
    # The build's own setting, the one the shell's updater fetches (tests/e2e/page/CMakeLists.txt).
    feed = os.environ["QDRC_UPDATER_ENDPOINT"]
    assert feed.endswith("/quillbrook-drc/latest.json"), feed
    driver = started.driver
    wait_for(lambda: button_named(driver, "Settings"), what="the gear button").click()
    wait_for(lambda: button_named(driver, "Close settings"), what="the settings sheet")

    def updates_link():
        links = [a for a in driver.find_elements(By.CSS_SELECTOR, 'nav[aria-label="About links"] a')
                 if a.get_attribute("textContent").strip() == "Updates"]
        return links[0] if links else None

    link = wait_for(updates_link, what="the Updates link in About")
    assert link.get_attribute("href") == feed.removesuffix("latest.json")
