// What a preview clip's answer goes without, and why: a loudness measurement or prediction whose
// run failed (a tool stopped as hung, a file it could not read) is said, not left blank.
import { TriangleAlert } from "lucide-react";
import { cn } from "../../lib/cn";
import type { PreviewDrop } from "../../lib/types";

const PART_LABELS: Record<string, string> = {
  original_loudness: "Original loudness",
  processed_loudness: "Processed loudness",
  predicted_loudness_lufs: "Predicted loudness",
};

export interface DroppedMeasurementsProps {
  dropped?: readonly PreviewDrop[] | null;
  showPredicted?: boolean;
  className?: string;
}

export function DroppedMeasurements({ dropped, showPredicted = true, className }: DroppedMeasurementsProps) {
  const shown = (Array.isArray(dropped) ? dropped : []).filter(
    (d) => showPredicted || d.part !== "predicted_loudness_lufs",
  );
  if (shown.length === 0) return null;
  return (
    <ul aria-label="Measurements not available" className={cn("space-y-1 text-xs text-warning", className)}>
      {shown.map((d, index) => (
        <li key={`${d.part}-${index}`} className="flex items-start gap-1.5 break-words">
          <TriangleAlert className="mt-px h-3.5 w-3.5 shrink-0" aria-hidden="true" />
          <span>
            <span className="font-medium">{PART_LABELS[d.part] ?? d.part} not measured:</span> {d.reason}
          </span>
        </li>
      ))}
    </ul>
  );
}
