import { afterEach, describe, expect, it, vi } from "vitest";
import { BRIDGE_UNAVAILABLE, Channel, convertFileSrc, dispatch, invoke, listen } from ".";
import { flush, installFakeShell } from "../test/fakeShell";

describe("invoke", () => {
  afterEach(() => {
    delete window.webkit;
  });

  it("resolves ok, rejects err, and settles once", async () => {
    const replies = ['{"ok":[1,2]}', '{"err":"Path error: nope"}', "garbage", '{"other":1}'];
    window.webkit = { messageHandlers: { qdrc: { postMessage: async () => replies.shift() } } };
    await expect(invoke("a")).resolves.toEqual([1, 2]);
    await expect(invoke("b")).rejects.toBe("Path error: nope");
    await expect(invoke("c")).rejects.toMatch(/Unreadable reply/);
    await expect(invoke("d")).rejects.toMatch(/Unreadable reply/);
  });

  it("reads the shell's answer from the message of a rejected post, and WebKit's own failures as they are", async () => {
    const failures = [new Error('{"ok":{"a":1}}'), new Error('{"err":"Job error: gone"}'), new Error("Handler qdrc not found"), "plain"];
    window.webkit = { messageHandlers: { qdrc: { postMessage: async () => { throw failures.shift(); } } } };
    await expect(invoke("a")).resolves.toEqual({ a: 1 });
    await expect(invoke("b")).rejects.toBe("Job error: gone");
    await expect(invoke("c")).rejects.toBe("Handler qdrc not found");
    await expect(invoke("d")).rejects.toBe("plain");
  });

  it("sends one JSON string with an empty args object by default", async () => {
    const post = vi.fn(async () => '{"ok":null}');
    window.webkit = { messageHandlers: { qdrc: { postMessage: post } } };
    await invoke("list_jobs");
    expect(post).toHaveBeenCalledWith('{"cmd":"list_jobs","args":{}}');
  });

  it("rejects when there is no shell or postMessage throws", async () => {
    await expect(invoke("x")).rejects.toBe(BRIDGE_UNAVAILABLE);
    window.webkit = { messageHandlers: { qdrc: { postMessage: () => { throw new Error("gone"); } } } };
    await expect(invoke("x")).rejects.toBe("gone");
  });

  it("serialises a channel in args and hands its messages on in index order", async () => {
    const post = vi.fn(async (_: string) => '{"ok":null}');
    window.webkit = { messageHandlers: { qdrc: { postMessage: post } } };
    const got: unknown[] = [];
    const ch = new Channel<string>((m) => got.push(m));
    await invoke("plugin:updater|download_and_install", { onEvent: ch });
    expect(JSON.parse(post.mock.calls[0][0]).args.onEvent).toBe(`__CHANNEL__:${ch.id}`);
    for (const [index, message] of [[1, "b"], [0, "a"], [3, "d"], [0, "dup"], [2, "c"]] as const) {
      dispatch({ kind: "channel", id: ch.id, index, message });
    }
    expect(got).toEqual(["a", "b", "c", "d"]);
  });

  it("convertFileSrc percent-encodes the whole path", () => {
    expect(convertFileSrc("/data/previews/a b#1.wav")).toBe("asset://localhost/%2Fdata%2Fpreviews%2Fa%20b%231.wav");
  });
});

describe("listen", () => {
  it("delivers events to the handler id and stops after unlisten", async () => {
    const shell = installFakeShell();
    const got: unknown[] = [];
    const stop = await listen<number>("job-progress", (e) => got.push(e.payload));
    const [args] = shell.callsOf("plugin:event|listen");
    expect(args).toEqual({ event: "job-progress", target: { kind: "Any" }, handler: args.handler });
    shell.emit("job-progress", 1);
    window.__QDRC_IPC__!.dispatch(JSON.stringify({ kind: "event", event: "job-progress", id: args.handler, payload: 2 }));
    stop();
    await flush();
    expect(shell.callsOf("plugin:event|unlisten")).toEqual([{ event: "job-progress", eventId: args.handler }]);
    window.__QDRC_IPC__!.dispatch({ kind: "event", event: "job-progress", id: args.handler as number, payload: 3 });
    expect(got).toEqual([1, 2]);
  });

  it("a refused subscription rejects", async () => {
    const shell = installFakeShell();
    shell.on("plugin:event|listen", () => { throw "Command plugin:event|listen not allowed by ACL"; });
    await expect(listen("x", () => undefined)).rejects.toMatch(/not allowed/);
  });
});
