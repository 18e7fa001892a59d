// A stand-in for the shell's script message handler: answers commands from a table and
// records every call.

export type Answer = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class CommandRejection {
  constructor(readonly value: unknown) {}
}

export const reject = (value: unknown) => new CommandRejection(value);

export interface FakeShell {
  calls: { cmd: string; args: Record<string, unknown> }[];
  on(cmd: string, answer: Answer): void;
  callsOf(cmd: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
}

export function installFakeShell(): FakeShell {
  const answers = new Map<string, Answer>();
  const listeners: { event: string; handler: number }[] = [];
  const calls: FakeShell["calls"] = [];
  answers.set("plugin:event|listen", (args) => {
    listeners.push({ event: String(args.event), handler: Number(args.handler) });
    return args.handler;
  });
  answers.set("plugin:event|unlisten", (args) => {
    const i = listeners.findIndex((l) => l.handler === args.eventId);
    if (i >= 0) listeners.splice(i, 1);
    return null;
  });
  window.webkit = {
    messageHandlers: {
      qdrc: {
        async postMessage(text: string) {
          const { cmd, args } = JSON.parse(text) as { cmd: string; args: Record<string, unknown> };
          calls.push({ cmd, args });
          const answer = answers.get(cmd);
          if (!answer) return JSON.stringify({ err: `Command ${cmd} not found` });
          try {
            const value = await answer(args);
            if (value instanceof CommandRejection) return JSON.stringify({ err: value.value });
            return JSON.stringify({ ok: value ?? null });
          } catch (e) {
            return JSON.stringify({ err: String(e) });
          }
        },
      },
    },
  };
  return {
    calls,
    on: (cmd, answer) => answers.set(cmd, answer),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    emit(event, payload) {
      for (const l of listeners.filter((x) => x.event === event)) {
        window.__QDRC_IPC__?.dispatch({ kind: "event", event, id: l.handler, payload });
      }
    },
  };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
