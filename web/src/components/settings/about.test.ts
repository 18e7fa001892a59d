import { describe, expect, it } from "vitest";
import { ABOUT_LINKS, updateStatusLine, updatesPageUrl } from "./about";

describe("the sheet's update status line", () => {
  it.each([
    ["checking", null, 0, null, "Checking for updates…"],
    ["available", "1.2.0", 0, null, "Update available: v1.2.0"],
    ["available", null, 0, null, "Update available: v"],
    ["downloading", "1.2.0", 37, null, "Downloading update… 37%"],
    ["downloading", "1.2.0", null, null, "Downloading update… (size unknown)"],
    ["upToDate", null, 0, null, "You're up to date."],
    ["error", "1.2.0", 0, "Finish or cancel active jobs before updating.", "Finish or cancel active jobs before updating."],
    ["idle", null, 0, null, "Updates are checked automatically on launch."],
    [null, null, 0, null, "Updates are checked automatically on launch."],
  ] as const)("%s", (status, version, progress, error, line) => {
    expect(updateStatusLine(status, version, progress, error)).toBe(line);
  });
});

describe("the Updates link", () => {
  it("is the feed's folder", () => {
    expect(updatesPageUrl("https://updates.example.org/quillbrook-drc/latest.json")).toBe("https://updates.example.org/quillbrook-drc/");
  });

  it("points at the folder of the feed the page was built with", () => {
    const feed = import.meta.env.VITE_QDRC_UPDATER_ENDPOINT;
    expect(feed).toMatch(/^https:\/\/[^/]+(\/.*)?\/quillbrook-drc\/latest\.json$/);
    expect(ABOUT_LINKS.find((l) => l.caption === "Updates")?.href).toBe(feed.replace(/latest\.json$/, ""));
  });
});
