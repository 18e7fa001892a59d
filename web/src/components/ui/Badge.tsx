import type { HTMLAttributes, ReactNode } from "react";
import { cn } from "../../lib/cn";

export type BadgeVariant = "default" | "accent" | "success" | "warning" | "danger" | "boost";

const VARIANTS: Record<BadgeVariant, string> = {
  default: "bg-surface-overlay text-text-muted",
  accent: "bg-accent/15 text-accent border border-accent/30",
  success: "bg-success/15 text-success border border-success/30",
  warning: "bg-warning/15 text-warning border border-warning/30",
  danger: "bg-danger/15 text-danger border border-danger/30",
  boost: "bg-accent-warm/15 text-accent-warm border border-accent-warm/30",
};

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
  icon?: ReactNode;
}

export function Badge({ variant = "default", icon, className, children, ...rest }: BadgeProps) {
  return (
    <span
      className={cn("inline-flex items-center gap-1 rounded-md px-2 py-0.5 text-xs font-medium", VARIANTS[variant], className)}
      {...rest}
    >
      {icon}
      {children}
    </span>
  );
}
