/** The text shown for a failure: an error's message, else the value as text. */
export function toErrorText(value: unknown): string {
  if (value instanceof Error) return value.message;
  return String(value);
}
