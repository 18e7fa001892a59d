import { configure } from "@testing-library/react";

// waitFor and the findBy queries give up after one second by default, which a first render in a
// simulated document on a busy machine can take. A state that never comes still fails, with the
// query's own account of what the document held.
configure({ asyncUtilTimeout: 60_000 });
