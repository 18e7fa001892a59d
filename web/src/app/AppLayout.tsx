import { Header } from "../components/Header";
import { QueuePanel } from "../components/QueuePanel";
import { UpdateBanner } from "../components/slots/UpdateBanner";
import { bannerVisible } from "../state/useUpdater";
import { AppOverlays } from "./AppOverlays";
import { JobSettingsColumn } from "./JobSettingsColumn";
import type { AppController } from "./useAppController";

/** The root view: the header, the update banner, the settings column beside the queue. */
export function AppLayout({ c }: { c: AppController }) {
  const { jobs, updater } = c;
  const showBanner = bannerVisible(updater);
  return (
    <div className="bg-app flex h-full flex-col overflow-hidden text-text">
      <Header onOpenSettings={c.openSettings} />
      {showBanner && updater.update ? (
        <UpdateBanner
          version={updater.update.version}
          status={updater.status}
          progress={updater.progress}
          error={updater.error}
          onInstall={c.installUpdate}
          onDismiss={c.dismissUpdate}
        />
      ) : null}
      <main className="flex min-h-0 flex-1">
        <JobSettingsColumn c={c} />
        <QueuePanel
          shownIds={c.shownIds}
          total={jobs.jobs.length}
          store={jobs.store}
          filter={c.queueFilter}
          onFilterChange={c.setQueueFilter}
          selectedJobId={c.selectedJobId}
          offeredIds={c.offeredIds}
          actions={c.rowActions}
          onBrowse={c.intake.browseFiles}
        />
      </main>
      <AppOverlays c={c} />
    </div>
  );
}
