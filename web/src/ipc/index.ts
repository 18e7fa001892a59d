// The page's interface to the native shell.
//
// Transport: the shell registers a script message handler with reply named "qdrc". A call is one
// JSON string {cmd, args}; the reply is one JSON string {"ok": value} or {"err": value}, which
// the shell sends as the message of the post's rejection (a plain string, so the shell makes no
// script values of its own). A post that resolves carries the same text.
// The shell pushes events and channel messages by calling window.__QDRC_IPC__.dispatch(msg),
// which this module installs when it is first imported.

export type InvokeArgs = Record<string, unknown>;

interface ReplyHandler {
  postMessage(message: string): Promise<unknown>;
}

export interface EventMessage {
  kind: "event";
  event: string;
  id: number;
  payload: unknown;
}

export interface ChannelMessage {
  kind: "channel";
  id: number;
  index: number;
  message: unknown;
}

export type DispatchMessage = EventMessage | ChannelMessage;

export interface IpcGlobal {
  dispatch(message: DispatchMessage | string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
    __QDRC_IPC__?: IpcGlobal;
  }
}

export const BRIDGE_UNAVAILABLE = "The native bridge is not available";

function handler(): ReplyHandler | undefined {
  return window.webkit?.messageHandlers?.qdrc;
}

function isReplyText(text: string): boolean {
  return text.startsWith('{"ok":') || text.startsWith('{"err":');
}

function decodeReply(raw: unknown): { ok: true; value: unknown } | { ok: false; error: unknown } {
  let reply: unknown = raw;
  if (typeof raw === "string") {
    try {
      reply = JSON.parse(raw);
    } catch {
      return { ok: false, error: `Unreadable reply from the shell: ${raw.slice(0, 200)}` };
    }
  }
  if (reply !== null && typeof reply === "object") {
    if ("ok" in reply) return { ok: true, value: (reply as { ok: unknown }).ok };
    if ("err" in reply) return { ok: false, error: (reply as { err: unknown }).err };
  }
  return { ok: false, error: "Unreadable reply from the shell" };
}

/**
 * Sends one command to the shell. The promise settles exactly once: with the command's answer,
 * or with its rejection value (for application commands, the error's display text).
 */
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let settled = false;
    const settle = (fn: () => void) => {
      if (settled) return;
      settled = true;
      fn();
    };
    const target = handler();
    if (!target) {
      settle(() => reject(BRIDGE_UNAVAILABLE));
      return;
    }
    let text: string;
    try {
      text = JSON.stringify({ cmd, args });
    } catch (e) {
      settle(() => reject(e instanceof Error ? e.message : String(e)));
      return;
    }
    let pending: Promise<unknown>;
    try {
      pending = Promise.resolve(target.postMessage(text));
    } catch (e) {
      settle(() => reject(e instanceof Error ? e.message : String(e)));
      return;
    }
    const answer = (raw: unknown) => {
      const reply = decodeReply(raw);
      settle(() => (reply.ok ? resolve(reply.value as T) : reject(reply.error)));
    };
    pending.then(answer, (e: unknown) => {
      // The shell's answer arrives as the message of the rejection; anything else is WebKit's
      // own failure of the transport.
      const text = e instanceof Error ? e.message : String(e);
      if (isReplyText(text)) answer(text);
      else settle(() => reject(text));
    });
  });
}

// ---- events ----------------------------------------------------------------------------------

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

const eventHandlers = new Map<number, { event: string; callback: EventCallback<unknown> }>();
let nextHandlerId = 1;

/**
 * Subscribes to an event by name. The handler is stored before the shell is asked, so an event
 * that the shell emits right after it answered is not missed. Resolves with a function that
 * ends the subscription; rejects (and stores nothing) when the shell refuses.
 */
export async function listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  const handlerId = nextHandlerId++;
  eventHandlers.set(handlerId, { event, callback: callback as EventCallback<unknown> });
  let eventId: number;
  try {
    const answer = await invoke<number>("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: handlerId,
    });
    eventId = typeof answer === "number" ? answer : handlerId;
  } catch (e) {
    eventHandlers.delete(handlerId);
    throw e;
  }
  if (eventId !== handlerId) {
    // The shell chose its own id: deliveries name it, so keep the handler under it too.
    eventHandlers.set(eventId, eventHandlers.get(handlerId)!);
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    eventHandlers.delete(handlerId);
    eventHandlers.delete(eventId);
    void unlisten(event, eventId).catch(() => undefined);
  };
}

/** Ends a subscription on the shell's side; the page-side handler is dropped at once. */
export function unlisten(event: string, eventId: number): Promise<void> {
  eventHandlers.delete(eventId);
  return invoke<void>("plugin:event|unlisten", { event, eventId });
}

// ---- channels --------------------------------------------------------------------------------

const channels = new Map<number, Channel<unknown>>();
let nextChannelId = 1;

/**
 * An ordered message stream from a plugin. In arguments it travels as "__CHANNEL__:<id>"; the
 * shell's messages carry an index from 0 and are handed on in index order.
 */
export class Channel<T> {
  readonly id: number;
  #onmessage: (message: T) => void = () => undefined;
  #next = 0;
  #early = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    this.id = nextChannelId++;
    if (onmessage) this.#onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  set onmessage(fn: (message: T) => void) {
    this.#onmessage = fn;
  }

  get onmessage(): (message: T) => void {
    return this.#onmessage;
  }

  /** Stops delivery; later messages for this id are dropped. */
  close(): void {
    channels.delete(this.id);
    this.#early.clear();
  }

  receive(index: number, message: T): void {
    if (index < this.#next) return;
    this.#early.set(index, message);
    while (this.#early.has(this.#next)) {
      const m = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#next++;
      this.#onmessage(m);
    }
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// ---- asset URLs --------------------------------------------------------------------------------

export function convertFileSrc(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}

// ---- delivery from the shell -------------------------------------------------------------------

function report(e: unknown) {
  // A faulty handler must not stop delivery to the others.
  setTimeout(() => {
    throw e;
  });
}

export function dispatch(raw: DispatchMessage | string): void {
  let msg: unknown = raw;
  if (typeof raw === "string") {
    try {
      msg = JSON.parse(raw);
    } catch {
      return;
    }
  }
  if (msg === null || typeof msg !== "object") return;
  const m = msg as Partial<DispatchMessage>;
  if (m.kind === "event" && typeof m.id === "number") {
    const entry = eventHandlers.get(m.id);
    if (!entry) return;
    try {
      entry.callback({ event: (m as EventMessage).event ?? entry.event, id: m.id, payload: (m as EventMessage).payload });
    } catch (e) {
      report(e);
    }
  } else if (m.kind === "channel" && typeof m.id === "number") {
    const cm = m as ChannelMessage;
    const channel = channels.get(cm.id);
    if (!channel || typeof cm.index !== "number") return;
    try {
      channel.receive(cm.index, cm.message);
    } catch (e) {
      report(e);
    }
  }
}

if (typeof window !== "undefined") {
  window.__QDRC_IPC__ = { dispatch };
}
