// The root view: its state and commands are in app/useAppController.ts, what it draws in
// app/AppLayout.tsx.
import { AppLayout } from "./app/AppLayout";
import { useAppController } from "./app/useAppController";

export { QUEUE_RUNNING_REASON } from "./app/JobSettingsColumn";

export default function App() {
  return <AppLayout c={useAppController()} />;
}
