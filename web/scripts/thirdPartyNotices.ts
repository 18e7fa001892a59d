// Writes "legal/third-party-notices.txt" into the page build: the software of other makers that
// ships with the program, with the page's packages read from package-lock.json (those that end
// up in the page, not the build tools) and each package's own licence text.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Plugin } from "vite";

export const NOTICES_FILE = "legal/third-party-notices.txt";

interface LockEntry {
  version?: string;
  license?: string;
  dev?: boolean;
  devOptional?: boolean;
  peer?: boolean;
  optional?: boolean;
}

export interface PagePackage {
  name: string;
  version: string;
  license: string;
  licenseText: string | null;
}

const LICENSE_FILE = /^(licen[sc]e|copying)(\.(md|txt))?$/i;

/** The packages of the lock file that ship in the page: everything but development-only ones. */
export function shippedPackages(webDir: string): PagePackage[] {
  const lock = JSON.parse(readFileSync(join(webDir, "package-lock.json"), "utf8")) as {
    packages?: Record<string, LockEntry>;
  };
  const out: PagePackage[] = [];
  for (const [key, entry] of Object.entries(lock.packages ?? {})) {
    if (!key.startsWith("node_modules/") || entry.dev || entry.devOptional) continue;
    const name = key.slice(key.lastIndexOf("node_modules/") + "node_modules/".length);
    // Type declarations are read by the compiler and never reach the page.
    if (name.startsWith("@types/")) continue;
    out.push({
      name,
      version: entry.version ?? "unknown",
      license: entry.license ?? "see the package",
      licenseText: readLicenseText(join(webDir, key)),
    });
  }
  return out.sort((a, b) => a.name.localeCompare(b.name));
}

function readLicenseText(dir: string): string | null {
  if (!existsSync(dir)) return null;
  const file = readdirSync(dir).find((f) => LICENSE_FILE.test(f));
  return file ? readFileSync(join(dir, file), "utf8").trim() : null;
}

const HEADER = `Quillbrook DRC Third-Party Notices

Quillbrook DRC ships with and uses software of other makers, which is licensed under its own
terms. The licence terms of Quillbrook DRC do not restrict the rights that those licences grant
you, the GNU General Public License included.

FFmpeg
------
The program does its media work (probing, filtering, preview generation and remuxing) by
running the executables ffmpeg and ffprobe as separate, external processes; it does not link
any FFmpeg library. On this system they are Debian's "ffmpeg" package, built under the GNU
General Public License with external libraries such as libx264, libx265, libxvid, libaom and
libvpx, which keep their own licences. The installed version is shown in Settings > About; where
its source is found is told in "FFmpeg GPL Source". The publisher grants no patent rights for
codecs or other external libraries.

The native program
------------------
Compiled into the program: Boost (Asio, Process; Boost Software License 1.0) and nlohmann/json
(MIT). Linked from the system at run time, each under the licence stated in
/usr/share/doc/<package>/copyright: GTK 3 and WebKitGTK (LGPL 2.1 or later, with parts under
BSD licences), libcurl (curl licence), libsodium (ISC), RE2 (BSD 3-clause), Brotli (MIT), ICU
(Unicode licence) and libarchive (BSD 2-clause).

The page
--------
The user interface is a web page built from the following npm packages, listed from the build's
package-lock.json with their licences:
`;

export function noticesText(packages: readonly PagePackage[]): string {
  const list = packages.map((p) => `  ${p.name} ${p.version} (${p.license})`).join("\n");
  const texts = packages
    .filter((p) => p.licenseText)
    .map((p) => `=== ${p.name} ${p.version} (${p.license}) ===\n\n${p.licenseText}`)
    .join("\n\n");
  return `${HEADER}\n${list}\n\nLicence texts of the page's packages\n------------------------------------\n\n${texts}\n`;
}

/** Emits the notices into the build output, and serves them from the development server. */
export function thirdPartyNotices(webDir: string): Plugin {
  const render = () => noticesText(shippedPackages(webDir));
  return {
    name: "qdrc-third-party-notices",
    generateBundle() {
      this.emitFile({ type: "asset", fileName: NOTICES_FILE, source: render() });
    },
    configureServer(server) {
      server.middlewares.use(`/${NOTICES_FILE}`, (_req, res) => {
        res.setHeader("Content-Type", "text/plain; charset=utf-8");
        res.end(render());
      });
    },
  };
}
