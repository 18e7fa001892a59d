import { describe, expect, it } from "vitest";
import type { JobRecord } from "../lib/types";
import { createJobStore } from "./jobStore";

const job = (id: string, progress = 0): JobRecord => ({
  job_id: id, input_path: `/${id}`, output_path: "", preset: "balanced", status: "pending", progress,
});

describe("job store", () => {
  it("wakes exactly the ids whose record changed, appeared or went", () => {
    const store = createJobStore();
    const woken: string[] = [];
    for (const id of ["a", "b", "c", "d"]) store.subscribe(id, () => woken.push(id));
    const a = job("a");
    const b = job("b");
    store.replace([a, b]);
    expect(woken.sort()).toEqual(["a", "b"]);
    woken.length = 0;
    store.replace([a, job("b", 5), job("c")]);
    expect(woken.sort()).toEqual(["b", "c"]);
    woken.length = 0;
    store.replace([store.get("c")!]);
    expect(woken.sort()).toEqual(["a", "b"]);
    expect(store.get("a")).toBeUndefined();
  });

  it("stops waking a listener once it unsubscribes", () => {
    const store = createJobStore();
    let n = 0;
    const stop = store.subscribe("a", () => n++);
    store.replace([job("a")]);
    stop();
    store.replace([job("a", 1)]);
    expect(n).toBe(1);
  });
});
