// With a long queue, one "job-progress" event must redraw only the row it names.
import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { JobRecord } from "./lib/types";
import { flush, installFakeShell, type FakeShell } from "./test/fakeShell";
import { jobRecord } from "./test/jobRecord";

const renders = vi.hoisted(() => new Map<string, number>());

vi.mock("./components/JobRow", () => ({
  // Counts draws of each row; drawing nothing keeps a thousand rows cheap here.
  JobRow: ({ job, onSelect }: { job: JobRecord; onSelect?: () => void }) => {
    renders.set(job.job_id, (renders.get(job.job_id) ?? 0) + 1);
    return <button data-testid={job.job_id} onClick={onSelect} />;
  },
}));

// jsdom has no ResizeObserver; the sliders only need it to exist.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

const { default: App } = await import("./App");

const job = (i: number, extra: Partial<JobRecord> = {}) => jobRecord(`job-${i}`, extra);

let shell: FakeShell;
const total = () => [...renders.values()].reduce((a, b) => a + b, 0);

describe("App with 1,000 jobs", () => {
  beforeEach(() => {
    renders.clear();
    shell = installFakeShell();
    const jobs = Array.from({ length: 1000 }, (_, i) => job(i));
    shell.on("list_jobs", () => jobs);
    shell.on("list_resumable_jobs", () => []);
  });

  it("redraws only the named row on an event, and only two rows on a selection", async () => {
    const view = render(<App />);
    await act(async () => {
      for (let i = 0; i < 5; i++) await flush();
    });
    // Only the rows in view and a screen below them are drawn, the first ones in list order.
    const drawn = [...renders.keys()];
    expect(drawn.length).toBeGreaterThan(9);
    expect(drawn.length).toBeLessThan(100);
    expect(drawn).toEqual(Array.from({ length: drawn.length }, (_, i) => `job-${i}`));
    renders.clear();

    act(() => shell.emit("job-progress", job(5, { status: "processing", progress: 12.5 })));
    expect([...renders.keys()]).toEqual(["job-5"]);

    renders.clear();
    act(() => shell.emit("job-progress", job(5, { status: "processing", progress: 13 })));
    act(() => shell.emit("job-progress", job(2, { status: "completed", progress: 100 })));
    expect([...renders.entries()].sort()).toEqual([["job-2", 1], ["job-5", 1]]);

    // A row out of view is not drawn for its event.
    renders.clear();
    act(() => shell.emit("job-progress", job(500, { status: "processing", progress: 14 })));
    expect(total()).toBe(0);

    renders.clear();
    act(() => view.getByTestId("job-7").click());
    act(() => view.getByTestId("job-9").click());
    expect([...renders.entries()].sort()).toEqual([["job-7", 2], ["job-9", 1]]);
    expect(total()).toBe(3);
    // A thousand rows take a second on an idle machine; a shared, busy one needs more room.
  }, 30_000);
});
