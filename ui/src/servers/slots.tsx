// Places for screens these columns host but do not draw themselves: the server editor dialog and
// the proxy console. Each renders nothing until its screen is wired in here.
import type { ServerConfig } from "../bridge/types";
import { ProxyPanel } from "../proxy/ProxyPanel";
import { ServerEditor } from "./editor/ServerEditor";

export interface ServerEditorSlotProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The server being edited; absent in add mode. */
  server?: ServerConfig;
}

export function ServerEditorSlot({ open, onOpenChange, server }: ServerEditorSlotProps) {
  return <ServerEditor open={open} onOpenChange={onOpenChange} editServerId={server?.id} />;
}

/** The proxy console, drawn in the explorer's place while the proxy view is open. */
export function ProxyPanelSlot() {
  return (
    <div data-testid="proxy-panel-slot" className="contents">
      <ProxyPanel />
    </div>
  );
}
