import { clsx, type ClassValue } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The theme's own classes must not be taken for colour or shadow utilities, or a later
// "text-text" would silently drop "text-display" (and "bg-surface" would drop "bg-app").
type PageClassGroups = "qdrc-display" | "qdrc-backdrop" | "qdrc-glass" | "qdrc-shimmer";

const merge = extendTailwindMerge<PageClassGroups>({
  extend: {
    classGroups: {
      "qdrc-display": ["text-display"],
      "qdrc-backdrop": ["bg-app"],
      "qdrc-glass": ["glass-panel"],
      "qdrc-shimmer": ["progress-shimmer"],
    },
  },
});

export function cn(...inputs: ClassValue[]): string {
  return merge(clsx(inputs));
}
