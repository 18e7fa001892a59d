import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PresetSuggestion } from "../../lib/types";
import { PresetSuggestionBanner } from "./PresetSuggestionBanner";

const suggestion = (patch: Partial<PresetSuggestion> | Record<string, unknown>): PresetSuggestion =>
  ({ preset: "strong", confidence: "high", dynamic_range_db: 20, speech_deficit_db: 6, reason: "Quiet LUFS", ...patch }) as PresetSuggestion;

afterEach(cleanup);

describe("PresetSuggestionBanner", () => {
  it("lower-cases the suggestion, not the dialog's preset", () => {
    render(<PresetSuggestionBanner suggestion={suggestion({ preset: "Strong" })} currentPreset="strong" onApply={() => undefined} />);
    expect(screen.getByText("Analysis agrees with your Strong preset")).toBeTruthy();
    expect(screen.getByText("Quiet loudness")).toBeTruthy();
    expect(screen.queryByRole("button")).toBeNull();
    cleanup();
    render(<PresetSuggestionBanner suggestion={suggestion({ preset: "strong" })} currentPreset="Strong" onApply={() => undefined} />);
    expect(screen.getByRole("button", { name: "Apply Strong" })).toBeTruthy();
  });

  it("shows an unknown preset's raw text and applies it lower-cased", () => {
    const onApply = vi.fn();
    render(<PresetSuggestionBanner suggestion={suggestion({ preset: "Cinema", confidence: "" })} currentPreset="balanced" onApply={onApply} />);
    expect(screen.getByText(/^Suggested: Cinema$/)).toBeTruthy();
    expect(screen.queryByText(/confidence/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Apply Cinema" }));
    expect(onApply).toHaveBeenCalledWith("cinema");
  });

  it("shows the confidence capitalised in parentheses", () => {
    render(<PresetSuggestionBanner suggestion={suggestion({ confidence: "low" })} currentPreset="gentle" onApply={() => undefined} />);
    expect(screen.getByText("(Low confidence)")).toBeTruthy();
  });
});
