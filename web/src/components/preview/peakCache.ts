// Peak series of clips already seen, by their content. Reopening a preview or going back to a
// scene's tab fetches the same bytes again; decoding them again is most of the wait. Clip files
// are overwritten under the same names by a newer answer, so the key is the bytes, not the path.

/**
 * A 64-bit FNV-1a style digest of the bytes (two 32-bit lanes over whole words, then the tail)
 * with the length in front. Not for adversaries: it tells apart clips the program wrote.
 */
export function contentKey(bytes: ArrayBuffer): string {
  const words = bytes.byteLength >>> 2;
  const view = new Uint32Array(bytes, 0, words);
  let a = 0x811c9dc5;
  let b = 0x01000193 ^ bytes.byteLength;
  for (let i = 0; i < words; i++) {
    const w = view[i];
    a = Math.imul(a ^ w, 0x01000193);
    b = Math.imul(b ^ (w >>> 16) ^ (w << 16), 0x5bd1e995);
  }
  const tail = new Uint8Array(bytes, words << 2);
  for (let i = 0; i < tail.length; i++) {
    a = Math.imul(a ^ tail[i], 0x01000193);
    b = Math.imul(b ^ tail[i], 0x5bd1e995);
  }
  return `${bytes.byteLength}:${(a >>> 0).toString(16)}${(b >>> 0).toString(16).padStart(8, "0")}`;
}

/** The most recently used `limit` entries; a hit counts as a use. */
export class PeakCache<T = number[]> {
  readonly #entries = new Map<string, T>();

  constructor(readonly limit: number) {}

  get(key: string): T | undefined {
    const peaks = this.#entries.get(key);
    if (peaks) {
      this.#entries.delete(key);
      this.#entries.set(key, peaks);
    }
    return peaks;
  }

  set(key: string, peaks: T): void {
    this.#entries.delete(key);
    this.#entries.set(key, peaks);
    while (this.#entries.size > this.limit) {
      const oldest = this.#entries.keys().next().value as string;
      this.#entries.delete(oldest);
    }
  }

  get size(): number {
    return this.#entries.size;
  }
}
