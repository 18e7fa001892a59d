// Lists the TypeScript functions longer than a limit, for scripts/code-size.sh.
//
//   node scripts/ts-functions.mjs TYPESCRIPT_DIR LIMIT FILE_LIST
//
// TYPESCRIPT_DIR is the compiler package the page builds with (web/node_modules/typescript),
// FILE_LIST a file naming one source per line (relative to the current folder). Prints
// "length<TAB>file<TAB>line<TAB>name" for every function over LIMIT lines. The compiler itself
// parses every file (as TSX where the name says so), so JSX, regular expressions, division,
// template literals and comments are read as the page's build reads them.
//
// Measured: function declarations; methods, constructors and accessors of classes and object
// literals; and constants, variables and properties whose value is a function (an arrow function
// or a function expression, also wrapped in a call such as memo(...), forwardRef(...) or
// useCallback(...)). Nested ones are measured on their own and also count inside the one around
// them; a function without a name (a callback passed to a call) counts only inside the one
// around it. A declaration runs from its first line (its "export", "async" ...) to its last.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [typescriptDir, limitText, listFile] = process.argv.slice(2);
const limit = Number(limitText);
const files = readFileSync(listFile, "utf8").split("\n").filter((line) => line !== "");

const load = (path) => import(pathToFileURL(join(typescriptDir, path)).href);
const { API } = await load("dist/api/sync/api.js");
const { SyntaxKind } = await load("dist/ast/index.js");

const functionKinds = new Set([SyntaxKind.ArrowFunction, SyntaxKind.FunctionExpression]);
const wrapperKinds = new Set([
  SyntaxKind.ParenthesizedExpression,
  SyntaxKind.AsExpression,
  SyntaxKind.SatisfiesExpression,
  SyntaxKind.NonNullExpression,
  SyntaxKind.TypeAssertionExpression,
]);
const methodKinds = new Set([
  SyntaxKind.MethodDeclaration,
  SyntaxKind.Constructor,
  SyntaxKind.GetAccessor,
  SyntaxKind.SetAccessor,
]);

// Whether `value` is a function, directly or as the first argument of a call (memo(...)).
function isFunctionValue(value) {
  let node = value;
  for (;;) {
    if (!node) return false;
    if (functionKinds.has(node.kind)) return true;
    if (wrapperKinds.has(node.kind)) node = node.expression;
    else if (node.kind === SyntaxKind.CallExpression) node = node.arguments[0];
    else return false;
  }
}

function nameOf(node) {
  if (node.kind === SyntaxKind.Constructor) return "constructor";
  const name = node.name;
  if (!name) return undefined;
  if (name.kind === SyntaxKind.Identifier || name.kind === SyntaxKind.PrivateIdentifier) return name.text;
  if (name.kind === SyntaxKind.StringLiteral || name.kind === SyntaxKind.NumericLiteral) return name.text;
  return undefined;
}

// The nodes whose first and last lines bound `node`, or undefined when it is not a function.
function measured(node) {
  if (node.kind === SyntaxKind.FunctionDeclaration || methodKinds.has(node.kind)) {
    return node.body ? { start: node, end: node } : undefined;
  }
  if (
    (node.kind === SyntaxKind.VariableDeclaration ||
      node.kind === SyntaxKind.PropertyDeclaration ||
      node.kind === SyntaxKind.PropertyAssignment) &&
    isFunctionValue(node.initializer)
  ) {
    // A lone declaration of a statement starts with the statement ("export const").
    const list = node.parent;
    if (
      node.kind === SyntaxKind.VariableDeclaration &&
      list.declarations.length === 1 &&
      list.parent.kind === SyntaxKind.VariableStatement
    ) {
      return { start: list.parent, end: node };
    }
    return { start: node, end: node };
  }
  return undefined;
}

function functionsOf(file, source, found) {
  const lineOf = (position) => source.getLineAndCharacterOfPosition(position).line + 1;
  const visit = (node) => {
    const span = measured(node);
    const name = span && nameOf(node);
    if (name !== undefined) {
      const first = lineOf(span.start.getStart(source));
      const last = lineOf(span.end.end);
      if (last - first + 1 > limit) found.push(`${last - first + 1}\t${file}\t${first}\t${name}`);
    }
    node.forEachChild(visit);
  };
  source.forEachChild(visit);
}

// The compiler reads the files as one project of their own: no libraries, no imports followed.
const work = mkdtempSync(join(tmpdir(), "qdrc-ts-functions-"));
const api = new API({ cwd: work });
try {
  const config = join(work, "tsconfig.json");
  const compilerOptions = { noLib: true, noResolve: true, types: [], jsx: "preserve", allowJs: true };
  writeFileSync(config, JSON.stringify({ compilerOptions, files: files.map((file) => resolve(file)) }));
  const program = api.updateSnapshot({ openProjects: [config] }).getProject(config)?.program;
  if (!program) throw new Error("the compiler opened no project for the sources");
  const found = [];
  for (const file of files) {
    const source = program.getSourceFile(resolve(file));
    if (!source) throw new Error(`the compiler did not read ${file}`);
    functionsOf(file, source, found);
  }
  if (found.length > 0) process.stdout.write(`${found.join("\n")}\n`);
} finally {
  api.close();
  rmSync(work, { recursive: true, force: true });
}
