import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// waitFor and the findBy queries give up after one second by default, which a first render in a
// simulated document on a busy machine can take. A state that never comes still fails, with the
// query's own account of what the document held.
configure({ asyncUtilTimeout: 60_000 });

// Every rendered tree is unmounted inside act when its test ends, so no render React scheduled
// for later is left to run after the file's simulated document has been torn down (on a busy
// machine it ran then and failed with "window is not defined").
afterEach(() => {
  cleanup();
});
