/// <reference types="node" />
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { extendTailwindMerge } from "tailwind-merge";
import { describe, expect, it } from "vitest";
import { mergeClasses } from "./classMerge";

// The reference: the general merger, told about the theme's own classes as the page's merger is.
const reference = extendTailwindMerge<"qdrc-display" | "qdrc-backdrop" | "qdrc-glass" | "qdrc-shimmer">({
  extend: {
    classGroups: {
      "qdrc-display": ["text-display"],
      "qdrc-backdrop": ["bg-app"],
      "qdrc-glass": ["glass-panel"],
      "qdrc-shimmer": ["progress-shimmer"],
    },
  },
});

// Every class-like word in the page's sources: what the page can hand the merger.
function pageClasses(): string[] {
  const root = join(import.meta.dirname, "..");
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/\.tsx?$/.test(name) && !name.includes(".test.") && !name.startsWith("classMerge")) files.push(path);
    }
  };
  walk(root);
  const words = new Set<string>();
  for (const file of files) {
    for (const m of readFileSync(file, "utf8").matchAll(/"([^"\n]*)"|`([^`]*)`/g)) {
      for (const word of (m[1] ?? m[2]).split(/\s+/)) {
        if (/^!?-?[a-z][\w\-[\]/:.%=&>#]*[\w\]]$/.test(word) && reference(word) === word) words.add(word);
      }
    }
  }
  return [...words].sort();
}

describe("mergeClasses", () => {
  it.each([
    ["px-3 py-2 text-sm px-6", "py-2 text-sm px-6"],
    ["p-4 px-2", "p-4 px-2"],
    ["px-2 p-4", "p-4"],
    ["border border-border/60 border-l-2 border-l-success", "border border-border/60 border-l-2 border-l-success"],
    ["border-l-success border-accent", "border-accent"],
    ["text-display text-lg font-semibold text-text", "text-display text-lg font-semibold text-text"],
    ["bg-app bg-surface", "bg-app bg-surface"],
    ["text-sm text-text-muted text-xs", "text-text-muted text-xs"],
    ["leading-snug text-sm", "text-sm"],
    ["hover:bg-accent bg-surface hover:bg-surface", "bg-surface hover:bg-surface"],
    ["focus-visible:ring-2 focus-visible:ring-accent/50 ring-1", "focus-visible:ring-2 focus-visible:ring-accent/50 ring-1"],
    ["-translate-x-1/2 translate-x-0.5", "translate-x-0.5"],
    ["flex hidden", "hidden"],
    ["overflow-y-auto overflow-hidden", "overflow-hidden"],
    ["inset-0 top-4", "inset-0 top-4"],
    ["max-w-4xl max-w-md", "max-w-md"],
    ["peer group custom-thing peer", "peer group custom-thing peer"],
    ["  mt-1   mt-4 ", "mt-4"],
    ["shadow-lg shadow-accent/20 shadow-elevated", "shadow-accent/20 shadow-elevated"],
    ["animate-fade-in animate-scale-in", "animate-scale-in"],
    ["grow shrink-0 flex-1", "flex-1"],
    ["overflow-hidden whitespace-nowrap truncate", "truncate"],
  ])("%s", (list, merged) => expect(mergeClasses(list)).toBe(merged));

  // Where the general merger does not know the theme: "shadow-elevated" is a shadow of the
  // theme (a size, not a colour), and the theme's own animations replace one another.
  const knownBetter = (a: string, b: string) =>
    (a.startsWith("animate-") && b.startsWith("animate-")) ||
    ([a, b].includes("shadow-elevated") && [a, b].some((c) => c.startsWith("shadow-") && c !== "shadow-elevated"));

  // Any two of the page's classes, one after the other, merge as the general merger merges them.
  // Every ordered pair is some 100,000 merges on each side: the unit run checks every seventh
  // pair (each class still meets a seventh of the others on either side), and QDRC_ALL_PAIRS=1
  // checks them all (the suite's page_class_merge_all_pairs, with a time limit of its own).
  const allPairs = process.env.QDRC_ALL_PAIRS === "1";
  const name = allPairs ? "every ordered pair" : "a seventh of the ordered pairs";
  it(`agrees with the general merger on ${name} of the page's classes`, () => {
    const classes = pageClasses();
    expect(classes.length).toBeGreaterThan(150);
    const differences: string[] = [];
    for (const [i, a] of classes.entries()) {
      for (const [j, b] of classes.entries()) {
        if (!allPairs && (i + j) % 7 !== 0) continue;
        if (knownBetter(a, b)) continue;
        const list = `${a} ${b}`;
        const ours = mergeClasses(list);
        const theirs = reference(list);
        if (ours !== theirs) differences.push(`"${list}": "${ours}" against "${theirs}"`);
      }
    }
    if (process.env.QDRC_DUMP) console.log(differences.join("\n"));
    expect(differences.slice(0, 40)).toEqual([]);
  }, allPairs ? 3_600_000 : undefined);
});
