import type { HTMLAttributes } from "react";
import { cn } from "../../lib/cn";

export type AlertVariant = "danger" | "success" | "info" | "warning";

const VARIANTS: Record<AlertVariant, string> = {
  danger: "border-danger/30 bg-danger/10 text-danger",
  success: "border-success/30 bg-success/10 text-success",
  info: "border-accent/30 bg-accent/10 text-accent",
  warning: "border-warning/30 bg-warning/10 text-warning",
};

export interface AlertProps extends HTMLAttributes<HTMLDivElement> {
  variant?: AlertVariant;
}

export function Alert({ variant = "danger", className, ...rest }: AlertProps) {
  // Error texts often carry a long path without a space in it; it wraps inside the box.
  return <div role="alert" className={cn("rounded-lg border px-4 py-2.5 text-sm break-words", VARIANTS[variant], className)} {...rest} />;
}
