import { test } from "node:test";
import assert from "node:assert/strict";
import { addFiles, calls, useBrowser, waitCalls } from "./util.mjs";

const b = useBrowser();

const offer = () => window.__mock.offerUpdate();

const banner = (page) => page.getByRole("status").filter({ has: page.getByRole("button", { name: "Dismiss update notification" }) });

/** Sends one message of the download's channel. */
const send = (page, index, message) =>
  page.evaluate(({ index, message }) => window.__mock.sendDownloadEvent(index, message), { index, message });

test("the banner offers the update, shows the download and restarts after the install", async () => {
  const { page, errors } = await b.fresh({ setup: offer });
  await page.getByText("is available.").waitFor();
  assert.equal(await banner(page).innerText().then((t) => t.replace(/\s+/g, " ").trim()), "Quillbrook DRC v1.2.0 is available. Update now");
  assert.deepEqual(await calls(page, "plugin:updater|check"), [{}]);

  await page.evaluate(() => {
    window.__mock.hold("plugin:updater|download_and_install");
    window.__mock.state.overrides["plugin:updater|download_and_install"] = () => null;
    window.__mock.state.overrides["plugin:process|restart"] = () => null;
  });
  await page.getByRole("button", { name: "Update now" }).click();
  const [args] = await waitCalls(page, "plugin:updater|download_and_install", 1);
  assert.equal(args.rid, 3);
  assert.match(args.onEvent, /^__CHANNEL__:\d+$/);
  await page.getByText("Downloading update… 0%").waitFor();
  assert.equal(await page.getByRole("button", { name: "Update now" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Dismiss update notification" }).count(), 0);

  await send(page, 0, { event: "Started", data: { contentLength: 10_000_000 } });
  await send(page, 1, { event: "Progress", data: { chunkLength: 1_234_567 } });
  await page.getByText("Downloading update… 12%").waitFor();
  const bar = await page.locator("[role=status] .bg-accent").evaluate((el) => el.style.width);
  assert.equal(bar, "12%");
  await send(page, 2, { event: "Finished" });
  await page.getByText("Downloading update… 100%").waitFor();
  await page.evaluate(() => window.__mock.release("plugin:updater|download_and_install"));
  await waitCalls(page, "plugin:process|restart", 1);
  assert.deepEqual(errors, []);
});

test("without an announced size the banner says the size is unknown, not 0 %", async () => {
  const { page, errors } = await b.fresh({ setup: offer });
  await page.getByText("is available.").waitFor();
  await page.evaluate(() => {
    window.__mock.hold("plugin:updater|download_and_install");
    window.__mock.state.overrides["plugin:updater|download_and_install"] = () => null;
  });
  await page.getByRole("button", { name: "Update now" }).click();
  await waitCalls(page, "plugin:updater|download_and_install", 1);
  await send(page, 0, { event: "Started", data: {} });
  await send(page, 1, { event: "Progress", data: { chunkLength: 300_000 } });
  await page.getByText("Downloading update… (size unknown)").waitFor();
  assert.equal(await page.locator("[role=status] .bg-accent").count(), 0);
  await send(page, 2, { event: "Finished" });
  await page.getByText("Downloading update… 100%").waitFor();
  assert.deepEqual(errors, []);
});

test("Update now while a job is active is refused in the banner, with only the dismiss button", async () => {
  const { page } = await b.fresh({ setup: offer });
  await addFiles(page, ["/films/a.mkv"]);
  await page.evaluate(() => window.__mock.setJob({ job_id: "job-1", status: "probing", progress: 0 }));
  await page.getByRole("button", { name: "Update now" }).click();
  const refusal = page.getByText("Finish or cancel active jobs before updating.");
  await refusal.waitFor();
  assert.match(await refusal.evaluate((el) => el.className), /text-danger/);
  assert.equal(await page.getByRole("button", { name: "Update now" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Dismiss update notification" }).count(), 1);
  assert.equal((await calls(page, "plugin:updater|download_and_install")).length, 0);

  // The sheet shows the same state; no install button until a new check offers it again.
  await page.getByRole("button", { name: "Settings" }).click();
  const sheet = page.getByRole("dialog", { name: "Settings" });
  await sheet.getByText("Finish or cancel active jobs before updating.").waitFor();
  assert.equal(await sheet.getByRole("button", { name: "Install update" }).count(), 0);
  await sheet.getByRole("button", { name: "Check for updates" }).click();
  await sheet.getByText("Update available: v1.2.0").waitFor();
  await sheet.getByRole("button", { name: "Install update" }).waitFor();
});

test("the sheet's update block: checking, up to date, a failed check, and dismissing the banner", async () => {
  const { page } = await b.fresh({ setup: offer });
  await page.getByText("is available.").waitFor();
  await page.getByRole("button", { name: "Dismiss update notification" }).click();
  await page.getByText("is available.").waitFor({ state: "detached" });

  await page.getByRole("button", { name: "Settings" }).click();
  const sheet = page.getByRole("dialog", { name: "Settings" });
  await sheet.getByText("Update available: v1.2.0").waitFor();
  await page.evaluate(() => window.__mock.hold("plugin:updater|check"));
  await page.evaluate(() => (window.__mock.state.overrides["plugin:updater|check"] = () => null));
  await sheet.getByRole("button", { name: "Check for updates" }).click();
  await sheet.getByText("Checking for updates…").waitFor();
  assert.equal(await sheet.getByRole("button", { name: "Check for updates" }).isDisabled(), true);
  await page.evaluate(() => window.__mock.release("plugin:updater|check"));
  await sheet.getByText("You're up to date.").waitFor();
  assert.equal(await sheet.getByRole("button", { name: "Install update" }).count(), 0);

  await page.evaluate(() => (window.__mock.state.overrides["plugin:updater|check"] = () => window.__mock.rejectWith("Could not fetch a valid release JSON from the remote")));
  await sheet.getByRole("button", { name: "Check for updates" }).click();
  await sheet.getByText("Could not fetch a valid release JSON from the remote").waitFor();

  // An update found after the banner was closed shows it again.
  await page.evaluate(() => (window.__mock.state.overrides["plugin:updater|check"] = () => ({ rid: 4, currentVersion: "1.1.0", version: "1.3.0", date: null, body: null, rawJson: {} })));
  await sheet.getByRole("button", { name: "Check for updates" }).click();
  await sheet.getByText("Update available: v1.3.0").waitFor();
  await page.keyboard.press("Escape");
  await page.getByText("is available.").waitFor();
  assert.match(await banner(page).innerText(), /v1\.3\.0/);
});

test("a failed start-up check is silent", async () => {
  const { page } = await b.fresh({
    setup: () => {
      window.__mock.state.overrides["plugin:updater|check"] = () => window.__mock.rejectWith("network unreachable");
    },
  });
  await waitCalls(page, "plugin:updater|check", 1);
  await page.getByRole("button", { name: "Settings" }).click();
  const sheet = page.getByRole("dialog", { name: "Settings" });
  await sheet.getByText("Updates are checked automatically on launch.").waitFor();
  assert.equal(await page.getByText("network unreachable").count(), 0);
});
