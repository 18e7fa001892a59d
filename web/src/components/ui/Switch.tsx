import type { ButtonHTMLAttributes } from "react";
import { cn } from "../../lib/cn";

export interface SwitchProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onChange" | "value"> {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
}

// A button with the switch role: Space and Enter toggle it as a button, a <label for> names
// and toggles it, and data-state drives the drawing.
export function Switch({ checked, onCheckedChange, className, onClick, ...rest }: SwitchProps) {
  const state = checked ? "checked" : "unchecked";
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      data-state={state}
      className={cn(
        "peer inline-flex h-5 w-9 shrink-0 cursor-pointer items-center rounded-full border border-border bg-surface transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent/50 data-[state=checked]:border-accent data-[state=checked]:bg-accent",
        className,
      )}
      onClick={(e) => {
        onClick?.(e);
        if (!e.defaultPrevented) onCheckedChange(!checked);
      }}
      {...rest}
    >
      <span
        data-state={state}
        className="pointer-events-none block h-4 w-4 translate-x-0.5 rounded-full bg-text shadow-sm transition-transform data-[state=checked]:translate-x-[18px] data-[state=checked]:bg-surface"
      />
    </button>
  );
}
