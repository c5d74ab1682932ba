// A resource: its URI and one read.
import type { CatalogItem } from "../bridge/types";
import { Button } from "../components/controls";
import { useAppStore } from "../store/appStore";
import { ItemHeader } from "./ItemHeader";
import { ResultArea, UriCard } from "./runPieces";
import { useRunning } from "./viewHooks";

export function ResourceView({ item }: { item: CatalogItem }) {
  const running = useRunning();
  const runSelected = useAppStore((s) => s.runSelected);
  return (
    <div className="flex flex-col gap-4">
      <ItemHeader kind="resources" item={item} />
      <UriCard label="URI" text={item.uri ?? ""} mimeType={item.mimeType} />
      <div>
        <Button size="sm" disabled={running} onClick={() => void runSelected("")}>
          {running ? "Reading…" : "Read resource"}
        </Button>
      </div>
      <ResultArea />
    </div>
  );
}
