import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { UpdateBanner } from "./UpdateBanner";

afterEach(cleanup);

const downloading = (progress: number | null) =>
  render(<UpdateBanner version="1.2.0" status="downloading" progress={progress} onInstall={() => undefined} onDismiss={() => undefined} />);

describe("UpdateBanner while downloading", () => {
  it.each([
    [37, "Downloading update… 37%", "37%"],
    [0, "Downloading update… 0%", "0%"],
  ])("shows %s percent of an announced size with its bar", (progress, text, width) => {
    const { container } = downloading(progress);
    expect(screen.getByText(text)).toBeTruthy();
    expect((container.querySelector(".bg-accent") as HTMLElement).style.width).toBe(width);
  });

  it("says the size is unknown rather than showing 0 % when none was announced", () => {
    const { container } = downloading(null);
    expect(screen.getByText("Downloading update… (size unknown)")).toBeTruthy();
    expect(screen.queryByText(/%/)).toBeNull();
    expect(container.querySelector(".bg-accent")).toBeNull();
    expect(screen.queryByRole("button")).toBeNull();
  });
});
