import type { Refusal } from "./enqueueAll";
import { fileName } from "../lib/format";

export type { Refusal };

/** How many refused files the message names; the rest are counted. */
export const LISTED_REFUSALS = 4;

/** Each refused file with its own reason; past the first few, the rest are counted. */
export function RefusalList({ headline, refused }: { headline: string; refused: readonly Refusal[] }) {
  const listed = refused.slice(0, LISTED_REFUSALS);
  const more = refused.length - listed.length;
  return (
    <>
      <p className="font-medium">{headline}:</p>
      <ul className="mt-1 space-y-0.5">
        {listed.map((r, i) => (
          <li key={i} className="break-words">
            <span className="font-medium">{fileName(r.path) || r.path}</span> — {r.reason}
          </li>
        ))}
      </ul>
      {more > 0 ? <p className="mt-1">and {more} more</p> : null}
    </>
  );
}
