export const LineGraphic = () => (
  <svg viewBox="0 0 120 40" width={128} height={48} aria-hidden="true" fill="none">
    <path
      d="M4 28 L20 16 L36 24 L52 10 L68 20 L84 14 L100 22 L116 12"
      stroke="currentColor"
      strokeWidth={2.5}
      strokeLinecap="round"
      fill="none"
    />
  </svg>
);
