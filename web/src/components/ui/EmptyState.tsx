import type { ReactNode } from "react";
import { cn } from "../../lib/cn";
import { Button } from "./Button";

export interface EmptyStateProps {
  icon: ReactNode;
  title: string;
  description?: string;
  action?: { label: string; onClick: () => void };
  className?: string;
}

export function EmptyState({ icon, title, description, action, className }: EmptyStateProps) {
  return (
    <div className={cn("flex flex-col items-center justify-center text-center text-text-muted animate-fade-in", className)}>
      <div className="mb-4 text-accent/40">{icon}</div>
      <h3 className="text-display text-base font-medium text-text">{title}</h3>
      {description ? <p className="mt-1 max-w-xs text-sm text-text-muted">{description}</p> : null}
      {action ? (
        <Button size="sm" className="mt-4" onClick={action.onClick}>
          {action.label}
        </Button>
      ) : null}
    </div>
  );
}
