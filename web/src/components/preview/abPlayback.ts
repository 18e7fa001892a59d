// Time keeping of the A/B player: two clips of the same scene, one of them playing, switching at
// the moment the other had reached. Works on anything shaped like a media element, so the rules
// are tested without a browser.

export type Track = "original" | "processed";

export interface MediaLike {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly ended: boolean;
  muted: boolean;
  play(): Promise<void> | void;
  pause(): void;
}

export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export interface PlaybackEvents {
  /** The playhead moved (fraction 0 … 1 of the clip). */
  onProgress?(progress: number): void;
  /** The active track changed. */
  onActiveChange?(active: Track | null): void;
}

/** The video only follows the sound; seeking it every frame would make it stutter. */
export const VIDEO_DRIFT_SECS = 0.25;

const positive = (n: number) => Number.isFinite(n) && n > 0;
const other = (track: Track): Track => (track === "original" ? "processed" : "original");

export const browserFrames: FrameScheduler = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (h) => cancelAnimationFrame(h),
};

export class AbPlayback {
  active: Track | null = null;
  /** The last known playback time in seconds. */
  position = 0;
  /** The playhead as a fraction of the clip length. */
  progress = 0;
  #frame: number | null = null;
  #video: MediaLike | null = null;
  #decodedLength = 0;

  constructor(
    private readonly media: Record<Track, MediaLike>,
    private readonly frames: FrameScheduler,
    private readonly events: PlaybackEvents = {},
  ) {}

  /**
   * The length of the decoded sound, once known. It rules over the elements' durations: a
   * container's own figure may count a chapter list or a text track that outlasts the sound.
   */
  setDecodedLength(seconds: number): void {
    this.#decodedLength = positive(seconds) ? seconds : 0;
  }

  /**
   * The clip length: the decoded sound's when known, else the original's duration, else the
   * processed one's, else 0.
   */
  total(): number {
    if (this.#decodedLength > 0) return this.#decodedLength;
    const a = this.media.original.duration;
    if (positive(a)) return a;
    const b = this.media.processed.duration;
    return positive(b) ? b : 0;
  }

  /**
   * The muted video that follows the sound; a new element is handed in whenever its source
   * changes, and starts where the sound is.
   */
  attachVideo(video: MediaLike | null): void {
    this.#video = video;
    if (!video) return;
    video.muted = true;
    trySet(video, this.position);
    const playing = this.active !== null && !this.media[this.active].paused;
    if (playing) ignore(video.play());
  }

  seekTo(t: number): void {
    const total = this.total();
    const target = total > 0 ? Math.min(Math.max(t, 0), total) : Math.max(t, 0);
    this.position = target;
    for (const el of [this.media.original, this.media.processed]) {
      if (Number.isFinite(el.duration)) trySet(el, Math.min(target, el.duration));
    }
    if (total > 0) this.#setProgress(target / total);
    if (this.#video) trySet(this.#video, target);
  }

  /** A click at `fraction` of the waveform's width; nothing while the length is unknown. */
  seekFraction(fraction: number): void {
    const total = this.total();
    if (!(total > 0)) return;
    this.seekTo(fraction * total);
  }

  toggleTrack(track: Track): void {
    const el = this.media[track];
    if (this.active === track && !el.paused) {
      this.position = el.currentTime;
      el.pause();
      this.#video?.pause();
      this.#stopFrames();
      this.#setActive(null);
      return;
    }
    const otherTrack = other(track);
    const start = this.active === otherTrack ? this.media[otherTrack].currentTime : this.position;
    this.media[otherTrack].pause();
    this.seekTo(start);
    trySet(el, this.position);
    if (this.#video) {
      this.#video.muted = true;
      trySet(this.#video, this.position);
      ignore(this.#video.play());
    }
    this.#setActive(track);
    const started = el.play();
    if (started && typeof started.catch === "function") {
      started.catch(() => {
        // A refused or failed start (not a pause of our own) leaves nothing playing.
        if (this.active === track && el.paused) {
          this.#stopFrames();
          this.#setActive(null);
        }
      });
    }
    this.#stopFrames();
    this.#frame = this.frames.request(() => this.#trackPlayhead(track));
  }

  /** Both clips and the video paused, the playhead back at the start, no track active. */
  stop(): void {
    this.media.original.pause();
    this.media.processed.pause();
    this.#video?.pause();
    this.#stopFrames();
    this.position = 0;
    this.#setActive(null);
    this.#setProgress(0);
  }

  dispose(): void {
    this.#stopFrames();
  }

  #trackPlayhead(track: Track): void {
    this.#frame = null;
    const el = this.media[track];
    if (el.paused || el.ended) return;
    const duration = this.#decodedLength > 0 ? this.#decodedLength : el.duration;
    const time = el.currentTime;
    this.position = time;
    this.#setProgress(positive(duration) ? Math.min(time / duration, 1) : 0);
    const video = this.#video;
    if (video && Math.abs(video.currentTime - time) > VIDEO_DRIFT_SECS) trySet(video, time);
    this.#frame = this.frames.request(() => this.#trackPlayhead(track));
  }

  #stopFrames(): void {
    if (this.#frame !== null) this.frames.cancel(this.#frame);
    this.#frame = null;
  }

  #setActive(track: Track | null): void {
    if (this.active === track) return;
    this.active = track;
    this.events.onActiveChange?.(track);
  }

  #setProgress(progress: number): void {
    this.progress = progress;
    this.events.onProgress?.(progress);
  }
}

function trySet(el: MediaLike, time: number): void {
  try {
    el.currentTime = time;
  } catch {
    // An element without metadata refuses a seek; it starts at 0 and is moved on the next one.
  }
}

function ignore(p: Promise<void> | void): void {
  if (p && typeof p.catch === "function") p.catch(() => undefined);
}
