import { useCallback, useEffect, useRef, useState } from "react";

export const COPIED_MS = 2000;

/**
 * A clipboard write with a short confirmation: the flag is set for two seconds after a
 * successful write; a failed write changes nothing.
 */
export function useCopied(): readonly [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = useCallback((text: string) => {
    let pending: Promise<void>;
    try {
      pending = navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    pending.then(
      () => {
        window.clearTimeout(timer.current);
        setCopied(true);
        timer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => undefined,
    );
  }, []);
  return [copied, copy] as const;
}
