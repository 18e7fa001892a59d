// Merges Tailwind class lists so that a later utility replaces an earlier one of the same kind:
// a component's own "px-3 text-sm" followed by a caller's "px-6" gives "text-sm px-6". It knows
// the utilities this page uses (and their neighbours); a class it does not know is always kept.
// The page's theme classes ("text-display", "bg-app", "glass-panel", "progress-shimmer") are
// kinds of their own, so they never replace a colour or shadow utility or are replaced by one.

interface Kind {
  group: string;
  // Groups a class of this kind also overrides when it comes later ("p-4" overrides "px-2").
  overrides?: readonly string[];
}

const OWN_CLASSES: Record<string, string> = {
  "text-display": "qdrc-display",
  "bg-app": "qdrc-backdrop",
  "glass-panel": "qdrc-glass",
  "progress-shimmer": "qdrc-shimmer",
};

// Whole-word utilities: the class is its value.
const KEYWORDS: Record<string, string> = {};
const keywords = (group: string, words: string) => {
  for (const w of words.split(" ")) KEYWORDS[w] = group;
};
keywords("display", "block inline-block inline flex inline-flex grid hidden contents");
keywords("position", "static fixed absolute relative sticky");
keywords("visibility", "visible invisible");
keywords("text-overflow", "truncate text-ellipsis text-clip");
keywords("text-transform", "uppercase lowercase capitalize normal-case");
keywords("text-decoration", "underline no-underline line-through");
keywords("fvn-spacing", "tabular-nums proportional-nums");
keywords("grow", "grow grow-0");
keywords("shrink", "shrink shrink-0");
keywords("flex-direction", "flex-row flex-col");
keywords("flex-wrap", "flex-wrap flex-nowrap");
keywords("flex", "flex-1 flex-auto flex-none");
keywords("break", "break-normal break-words break-all");
keywords("outline-style", "outline-none outline-hidden outline");
keywords("border-style", "border-solid border-dashed border-dotted border-none");
keywords("sr", "sr-only not-sr-only");
keywords("resize", "resize resize-none resize-x resize-y");
keywords("filter", "filter filter-none");

const SIZES = new Set(["xs", "sm", "base", "md", "lg", "xl", "2xl", "3xl", "4xl", "5xl", "6xl", "7xl", "8xl", "9xl"]);
const TEXT_ALIGN = new Set(["left", "center", "right", "justify", "start", "end"]);
const SHADOW_SIZES = new Set(["", "2xs", "xs", "sm", "md", "lg", "xl", "2xl", "none", "inner"]);
const ROUNDED = new Set(["", "none", "xs", "sm", "md", "lg", "xl", "2xl", "3xl", "4xl", "full"]);
const FONT_WEIGHTS = new Set(["thin", "extralight", "light", "normal", "medium", "semibold", "bold", "extrabold", "black"]);
const SIDES: Record<string, readonly string[]> = { x: ["r", "l"], y: ["t", "b"], t: [], r: [], b: [], l: [] };

// A number, a fraction, "px", "auto", "full" and the like, or an arbitrary length.
const isLength = (v: string) =>
  /^(\d+(\.\d+)?|\d+\/\d+|px|auto|full|screen|min|max|fit|svh|dvh|lvh)$/.test(v) ||
  /^\[(\d|\.|calc|var|min|max|clamp)/.test(v);
const isArbitraryLength = (v: string) => /^\[(\d|\.)[^\]]*(px|rem|em|%|vh|vw)?\]$/.test(v);

// "px" overrides "pr" and "pl", "p" overrides all of them.
function spacing(name: string, rest: string): Kind | null {
  const m = /^([pm])([xytrbl]?)$/.exec(name);
  if (!m || !(isLength(rest) || rest === "auto")) return null;
  const [, kind, side] = m;
  if (!side) return { group: kind, overrides: ["x", "y", "t", "r", "b", "l"].map((s) => kind + s) };
  return { group: kind + side, overrides: SIDES[side].map((s) => kind + s) };
}

// "border", "border-2", "border-l-2" (widths), "border-dashed" (style), "border-accent/30",
// "border-l-success" (colours): each side is a group of its own, the whole border overrides them.
function border(rest: string): Kind {
  const m = /^([xytrbl])(?:-(.*))?$/.exec(rest);
  const side = m ? m[1] : "";
  const value = m ? (m[2] ?? "") : rest;
  const width = value === "" || isLength(value);
  const group = (width ? "border-w" : "border-color") + (side ? "-" + side : "");
  const sides = side ? SIDES[side] : ["x", "y", "t", "r", "b", "l"];
  return { group, overrides: sides.map((s) => (width ? "border-w-" : "border-color-") + s) };
}

function textKind(value: string): Kind {
  if (SIZES.has(value) || isArbitraryLength(value)) return { group: "font-size", overrides: ["leading"] };
  if (TEXT_ALIGN.has(value)) return { group: "text-align" };
  return { group: "text-color" };
}

// Utilities named "<prefix>-<value>" whose kind is the prefix itself.
const PREFIX_GROUPS = new Set(
  (
    "w h size min-w min-h max-w max-h top right bottom left z opacity cursor pointer-events select " +
    "touch resize items justify self duration ease delay animate leading tracking line-clamp " +
    "grid-cols grid-rows col-span underline-offset translate-x translate-y rotate basis " +
    "whitespace object overflow-x overflow-y inset-x inset-y gap-x gap-y space-x space-y"
  ).split(" "),
);

const OVERRIDES: Record<string, readonly string[]> = {
  overflow: ["overflow-x", "overflow-y"],
  inset: ["inset-x", "inset-y", "top", "right", "bottom", "left"],
  "inset-x": ["right", "left"],
  "inset-y": ["top", "bottom"],
  gap: ["gap-x", "gap-y"],
  size: ["w", "h"],
  scale: ["scale-x", "scale-y"],
  // These set the display and overflow of the element too.
  "line-clamp": ["display", "overflow"],
  // The shorthands: "flex-1" is grow, shrink and basis; "truncate" clips and keeps one line.
  flex: ["grow", "shrink", "basis"],
  truncate: ["overflow", "overflow-x", "overflow-y", "whitespace"],
};

// The kind of one utility without its variants, "!" or leading "-"; null when unknown.
function kindOf(utility: string): Kind | null {
  const own = OWN_CLASSES[utility];
  if (own) return { group: own };
  const keyword = KEYWORDS[utility];
  if (keyword) return { group: keyword, overrides: OVERRIDES[keyword === "text-overflow" ? utility : keyword] };
  if (utility === "border" || utility.startsWith("border-")) return border(utility.slice(7));
  if (utility === "rounded" || utility.startsWith("rounded-")) {
    const v = utility.slice(8);
    return ROUNDED.has(v) || v.startsWith("[") ? { group: "rounded" } : null;
  }
  if (utility === "shadow" || utility.startsWith("shadow-")) {
    const v = utility.slice(7);
    return { group: SHADOW_SIZES.has(v) || v === "elevated" ? "shadow" : "shadow-color" };
  }
  if (utility === "ring" || utility.startsWith("ring-")) {
    const v = utility.slice(5);
    if (v.startsWith("offset-")) return { group: isLength(v.slice(7)) ? "ring-offset-w" : "ring-offset-color" };
    return { group: v === "" || isLength(v) ? "ring-w" : "ring-color" };
  }
  if (utility === "transition" || utility.startsWith("transition-")) return { group: "transition" };
  const dash = utility.indexOf("-");
  if (dash < 0) return null;
  // The longest known prefix: "min-w-0" is "min-w", "max-h-40" is "max-h".
  for (let end = utility.lastIndexOf("-"); end > 0; end = utility.lastIndexOf("-", end - 1)) {
    const name = utility.slice(0, end);
    const rest = utility.slice(end + 1);
    const sp = spacing(name, rest);
    if (sp) return sp;
    if (name === "text") return textKind(rest);
    if (name === "font") return { group: FONT_WEIGHTS.has(rest) ? "font-weight" : "font-family" };
    if (name === "bg") return { group: "bg-color" };
    if (name === "scale") return { group: "scale", overrides: OVERRIDES.scale };
    if (PREFIX_GROUPS.has(name) || OVERRIDES[name]) return { group: name, overrides: OVERRIDES[name] };
  }
  return null;
}

// Splits "hover:data-[state=checked]:!bg-accent" into its variants and its utility. Variants
// are compared as a set (their order in the class does not change what it applies to), except
// arbitrary ones, whose order can matter.
function parse(cls: string): { variants: string; important: boolean; utility: string } {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < cls.length; i++) {
    const c = cls[i];
    if (c === "[") depth++;
    else if (c === "]") depth--;
    else if (c === ":" && depth === 0) {
      parts.push(cls.slice(start, i));
      start = i + 1;
    }
  }
  let utility = cls.slice(start);
  let important = false;
  if (utility.startsWith("!")) {
    important = true;
    utility = utility.slice(1);
  } else if (utility.endsWith("!")) {
    important = true;
    utility = utility.slice(0, -1);
  }
  if (utility.startsWith("-")) utility = utility.slice(1);
  return { variants: sortVariants(parts).join(":"), important, utility };
}

function sortVariants(variants: string[]): string[] {
  const sorted: string[] = [];
  let run: string[] = [];
  for (const v of variants) {
    if (v.startsWith("[")) {
      sorted.push(...run.sort(), v);
      run = [];
    } else {
      run.push(v);
    }
  }
  return sorted.concat(run.sort());
}

// What one class takes: the keys of the groups it sets ("hover:|bg-color") and of those it
// overrides; null for a class of no known kind, which is always kept.
interface Claim {
  key: string;
  overrides: readonly string[];
}

function claimOf(cls: string): Claim | null {
  const { variants, important, utility } = parse(cls);
  const kind = kindOf(utility);
  if (!kind) return null;
  const scope = variants + (important ? "!" : "") + "|";
  return { key: scope + kind.group, overrides: (kind.overrides ?? []).map((g) => scope + g) };
}

// The page draws the same few hundred classes and lists again and again (every row, every
// render, the first screen included, while the script engine is still cold): each is worked out
// once. The tables are bounded, though the page's own lists never come near the bound.
const CACHE_LIMIT = 4096;
const claims = new Map<string, Claim | null>();
const merged = new Map<string, string>();

function remember<V>(cache: Map<string, V>, key: string, value: V): V {
  if (cache.size >= CACHE_LIMIT) cache.clear();
  cache.set(key, value);
  return value;
}

function cachedClaim(cls: string): Claim | null {
  const known = claims.get(cls);
  return known !== undefined ? known : remember(claims, cls, claimOf(cls));
}

/** The classes of `list` (space-separated) with every class that a later one replaces left out. */
export function mergeClasses(list: string): string {
  const known = merged.get(list);
  if (known !== undefined) return known;
  const classes = list.split(/\s+/).filter(Boolean);
  const taken = new Set<string>();
  const kept: string[] = [];
  for (let i = classes.length - 1; i >= 0; i--) {
    const cls = classes[i];
    const claim = cachedClaim(cls);
    if (claim) {
      if (taken.has(claim.key)) continue;
      taken.add(claim.key);
      for (const key of claim.overrides) taken.add(key);
    }
    kept.push(cls);
  }
  return remember(merged, list, kept.reverse().join(" "));
}
