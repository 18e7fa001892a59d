import { useLayoutEffect, useState, type RefObject } from "react";

/**
 * The scroller's view, followed as it scrolls and as the window is resized. The first reading
 * comes from the resize observer, which reports every box it starts to observe once the page
 * has been laid out: read here, it would force the first layout in the middle of the first
 * commit and draw the list a second time before the first frame. Until then the window's
 * height stands in for the scroller's, which draws a few rows more, never fewer.
 */
export function useScrollerView(scroller: RefObject<HTMLElement | null>) {
  const [view, setView] = useState({ top: 0, height: typeof window === "undefined" ? 800 : window.innerHeight });
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const read = () => setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight || v.height }));
    el.addEventListener("scroll", read, { passive: true });
    const resized = new ResizeObserver(read);
    resized.observe(el);
    return () => {
      el.removeEventListener("scroll", read);
      resized.disconnect();
    };
  }, [scroller]);
  return view;
}
