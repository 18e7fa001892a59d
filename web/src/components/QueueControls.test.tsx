import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ResumableJobSummary } from "../lib/types";
import { QueueControls, UPDATING_REASON } from "./QueueControls";

afterEach(cleanup);

const interrupted: ResumableJobSummary[] = [
  { job_id: "a", input_path: "/films/Old.mkv", output_path: "/films/Old.quillbrook-drc.mkv", preset: "balanced" },
];

function controls(updating: boolean) {
  const onProcess = vi.fn();
  const onResumeInterrupted = vi.fn();
  render(
    <QueueControls
      resumableJobs={interrupted}
      pendingCount={1}
      processing={false}
      paused={false}
      updating={updating}
      onProcess={onProcess}
      onTogglePause={() => undefined}
      onResumeInterrupted={onResumeInterrupted}
    />,
  );
  return { onProcess, onResumeInterrupted };
}

describe("QueueControls while an update is under way", () => {
  it("holds Process and the resumes: the restart after the install would end the job", () => {
    const { onProcess, onResumeInterrupted } = controls(true);
    const process = screen.getByRole("button", { name: "Process 1 file" }) as HTMLButtonElement;
    const resume = screen.getByRole("button", { name: "Resume Old.mkv" }) as HTMLButtonElement;
    for (const button of [process, resume]) {
      expect(button.disabled).toBe(true);
      expect(button.title).toBe(UPDATING_REASON);
      fireEvent.click(button);
    }
    expect(onProcess).not.toHaveBeenCalled();
    expect(onResumeInterrupted).not.toHaveBeenCalled();
  });

  it("offers both again once no update is under way", () => {
    const { onProcess, onResumeInterrupted } = controls(false);
    fireEvent.click(screen.getByRole("button", { name: "Process 1 file" }));
    fireEvent.click(screen.getByRole("button", { name: "Resume Old.mkv" }));
    expect(onProcess).toHaveBeenCalledOnce();
    expect(onResumeInterrupted).toHaveBeenCalledWith("a");
  });
});
