import * as SliderPrimitive from "@radix-ui/react-slider";
import { forwardRef, type ComponentPropsWithoutRef } from "react";
import { cn } from "../../lib/cn";

export interface SliderProps extends Omit<ComponentPropsWithoutRef<typeof SliderPrimitive.Root>, "value" | "onValueChange"> {
  value: number[];
  onValueChange: (value: number[]) => void;
  /** The accessible name, given to the thumb (the element that takes focus). */
  "aria-label"?: string;
}

export const Slider = forwardRef<HTMLSpanElement, SliderProps>(function Slider(
  { className, id, "aria-label": ariaLabel, ...rest },
  ref,
) {
  return (
    <SliderPrimitive.Root
      ref={ref}
      className={cn("relative flex w-full touch-none select-none items-center", className)}
      {...rest}
    >
      <SliderPrimitive.Track className="relative h-1.5 w-full grow overflow-hidden rounded-full bg-surface">
        <SliderPrimitive.Range className="absolute h-full bg-accent" />
      </SliderPrimitive.Track>
      <SliderPrimitive.Thumb
        id={id}
        aria-label={ariaLabel}
        className="block h-4 w-4 rounded-full border border-accent/50 bg-text shadow-md transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent/50"
      />
    </SliderPrimitive.Root>
  );
});
