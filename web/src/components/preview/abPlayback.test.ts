import { describe, expect, it } from "vitest";
import { AbPlayback, type FrameScheduler, type MediaLike, type Track } from "./abPlayback";

class FakeMedia implements MediaLike {
  currentTime = 0;
  paused = true;
  ended = false;
  muted = false;
  plays = 0;
  refuse = false;
  constructor(public duration: number) {}
  play() {
    this.plays++;
    if (this.refuse) return Promise.reject(new Error("NotAllowedError"));
    this.paused = false;
    this.ended = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  /** Lets the clock run while playing, up to the end. */
  advance(secs: number) {
    if (this.paused) return;
    this.currentTime = Math.min(this.duration, this.currentTime + secs);
    if (this.currentTime >= this.duration) {
      this.ended = true;
      this.paused = true;
    }
  }
}

class ManualFrames implements FrameScheduler {
  pending = new Map<number, () => void>();
  next = 1;
  request(cb: () => void) {
    const h = this.next++;
    this.pending.set(h, cb);
    return h;
  }
  cancel(h: number) {
    this.pending.delete(h);
  }
  tick() {
    const due = [...this.pending.values()];
    this.pending.clear();
    for (const cb of due) cb();
  }
}

function setup(durations: [number, number] = [20, 20], video = false) {
  const original = new FakeMedia(durations[0]);
  const processed = new FakeMedia(durations[1]);
  const frames = new ManualFrames();
  const actives: (Track | null)[] = [];
  const player = new AbPlayback({ original, processed }, frames, { onActiveChange: (a) => actives.push(a) });
  const v = video ? new FakeMedia(durations[0]) : null;
  if (v) player.attachVideo(v);
  const run = (secs: number) => {
    original.advance(secs);
    processed.advance(secs);
    v?.advance(secs);
    frames.tick();
  };
  return { original, processed, frames, player, actives, video: v, run };
}

describe("A/B time keeping", () => {
  it("a switch continues at the moment the other track had reached, both ways", () => {
    const t = setup();
    t.player.toggleTrack("original");
    t.run(7.3);
    t.player.toggleTrack("processed");
    expect(t.original.paused).toBe(true);
    expect(t.processed.paused).toBe(false);
    expect(t.processed.currentTime).toBeCloseTo(7.3, 9);
    t.run(2);
    t.player.toggleTrack("original");
    expect(t.original.currentTime).toBeCloseTo(9.3, 9);
    expect(t.processed.paused).toBe(true);
    expect(t.player.active).toBe("original");
  });

  it("pressing the playing track pauses it and the video; pressing again continues there", () => {
    const t = setup([20, 20], true);
    t.player.toggleTrack("processed");
    t.run(4);
    t.player.toggleTrack("processed");
    expect(t.processed.paused).toBe(true);
    expect(t.video!.paused).toBe(true);
    expect(t.player.active).toBeNull();
    expect(t.player.position).toBeCloseTo(4, 9);
    expect(t.frames.pending.size).toBe(0);
    t.original.currentTime = 0; // whatever the other clip says, a start uses the stored position
    t.player.toggleTrack("processed");
    expect(t.processed.currentTime).toBeCloseTo(4, 9);
    expect(t.video!.paused).toBe(false);
    expect(t.video!.muted).toBe(true);
  });

  it("after a track played to its end it stays active and no frame is asked for", () => {
    const t = setup([5, 5]);
    t.player.toggleTrack("original");
    t.run(3);
    t.run(3);
    expect(t.original.ended).toBe(true);
    t.frames.tick();
    expect(t.player.active).toBe("original");
    expect(t.frames.pending.size).toBe(0);
  });

  it("the playhead follows the playing clip once per frame", () => {
    const t = setup([10, 12]);
    const seen: number[] = [];
    const player = new AbPlayback({ original: t.original, processed: t.processed }, t.frames, { onProgress: (p) => seen.push(p) });
    player.toggleTrack("processed");
    t.processed.advance(3);
    t.frames.tick();
    expect(player.progress).toBeCloseTo(3 / 12, 9); // the playing element's own duration
    expect(player.position).toBeCloseTo(3, 9);
    expect(seen.at(-1)).toBeCloseTo(0.25, 9);
  });

  it("seeks clamp to the clip and move every element with a known duration", () => {
    const t = setup([10, 8]);
    t.player.seekTo(9);
    expect(t.original.currentTime).toBe(9);
    expect(t.processed.currentTime).toBe(8);
    expect(t.player.progress).toBe(0.9);
    t.player.seekTo(-3);
    expect(t.player.position).toBe(0);
    t.player.seekTo(50);
    expect(t.player.position).toBe(10);
    expect(t.player.progress).toBe(1);
  });

  it("a click at the left edge seeks to 0, at the right edge to the end; a playing track plays on", () => {
    const t = setup([10, 10]);
    t.player.toggleTrack("original");
    t.run(2);
    t.player.seekFraction(1);
    expect(t.original.currentTime).toBe(10);
    t.player.seekFraction(0);
    expect(t.original.currentTime).toBe(0);
    expect(t.original.paused).toBe(false);
    expect(t.player.active).toBe("original");
  });

  it("the decoded length rules over a container that claims more", () => {
    // A clip whose container counts a chapter list: 66 s claimed, 20 s of sound.
    const t = setup([66, 66]);
    t.player.setDecodedLength(20);
    expect(t.player.total()).toBe(20);
    t.player.seekFraction(0.6);
    expect(t.original.currentTime).toBeCloseTo(12, 9);
    expect(t.processed.currentTime).toBeCloseTo(12, 9);
    expect(t.player.progress).toBeCloseTo(0.6, 9);
    t.player.toggleTrack("processed");
    t.processed.advance(-2);
    t.frames.tick();
    expect(t.player.progress).toBeCloseTo(0.5, 9);
    t.player.setDecodedLength(Number.NaN); // unknown again: back to the elements
    expect(t.player.total()).toBe(66);
  });

  it("without a known length a click does nothing and a seek only stores the time", () => {
    const t = setup([Number.NaN, Number.NaN]);
    t.player.seekFraction(0.5);
    expect(t.player.position).toBe(0);
    t.player.seekTo(4);
    expect(t.player.position).toBe(4);
    expect(t.player.progress).toBe(0);
  });

  it("stop pauses everything and returns to the start", () => {
    const t = setup([10, 10], true);
    t.player.toggleTrack("processed");
    t.run(5);
    t.player.stop();
    expect([t.original.paused, t.processed.paused, t.video!.paused]).toEqual([true, true, true]);
    expect([t.player.position, t.player.progress, t.player.active]).toEqual([0, 0, null]);
    expect(t.frames.pending.size).toBe(0);
  });

  it("a refused start leaves no track active", async () => {
    const t = setup();
    t.original.refuse = true;
    t.player.toggleTrack("original");
    await Promise.resolve();
    await Promise.resolve();
    expect(t.player.active).toBeNull();
    expect(t.actives).toEqual(["original", null]);
  });

  it("a new video element starts where the sound is", () => {
    const t = setup([20, 20], true);
    t.player.toggleTrack("original");
    t.run(6);
    const next = new FakeMedia(20);
    t.player.attachVideo(next);
    expect(next.muted).toBe(true);
    expect(next.currentTime).toBeCloseTo(6, 9);
    expect(next.paused).toBe(false);
  });

  it("the video is resynchronised only when it drifts", () => {
    const t = setup([20, 20], true);
    t.player.toggleTrack("original");
    t.run(1);
    t.video!.currentTime = 1.1; // small drift: left alone
    t.run(0); // frame at 1.0
    expect(t.video!.currentTime).toBe(1.1);
    t.video!.currentTime = 3;
    t.run(0);
    expect(t.video!.currentTime).toBeCloseTo(1, 9);
  });
});
