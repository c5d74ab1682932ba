// The proxy inspector's top line: the proxy crumb with the server menu, the scope crumb, the width toggle.
import { useCallback, useRef, useState } from "react";
import { CrumbMenu, FitFullToggle, MENU_CHECK, MENU_ENTRY, ServerMenu } from "../components/crumbs";
import { useDismiss } from "../components/useDismiss";
import { useAppStore } from "../store/appStore";
import { serverStatus } from "../store/selectors";
import { statusDotColour } from "../lib/catalogKinds";
import { scopeEndpoint, serverEndpoints } from "./endpoints";

export function ProxyCrumbBar() {
  const status = useAppStore((s) => s.proxyStatus);
  const scope = useAppStore((s) => s.proxyScope);
  const statuses = useAppStore((s) => s.statuses);
  const [open, setOpen] = useState<"proxy" | "scope" | null>(null);
  const root = useRef<HTMLElement>(null);
  const close = useCallback(() => setOpen(null), []);
  useDismiss(root, open !== null, close);
  const toggle = (menu: "proxy" | "scope") => () => setOpen((was) => (was === menu ? null : menu));
  const choose = (next: string) => {
    useAppStore.getState().selectProxyScope(next);
    close();
  };
  const label = scopeEndpoint(status, scope)?.name ?? "All servers";
  return (
    <nav ref={root} data-testid="proxy-crumbs" aria-label="Breadcrumbs" className="flex items-center gap-1 border-b border-hairline px-4 py-1.5">
      <CrumbMenu label="Proxy" testId="proxy-crumb" open={open === "proxy"} onToggle={toggle("proxy")} keepWhole>
        <ServerMenu current="proxy" onDone={close} />
      </CrumbMenu>
      <span className="text-faint">/</span>
      <CrumbMenu label={label} testId="proxy-crumb-scope" open={open === "scope"} onToggle={toggle("scope")}>
        <div className="px-3 py-0.5 text-[10.5px] font-semibold tracking-wide text-dim uppercase">Scope</div>
        <button type="button" role="menuitem" data-testid="crumb-scope-all" className={MENU_ENTRY} onClick={() => choose("all")}>
          <span className="flex-1">All servers</span>
          {scope === "all" && MENU_CHECK}
        </button>
        {serverEndpoints(status).map((endpoint) => {
          const id = endpoint.serverId as string;
          return (
            <button key={endpoint.slug} type="button" role="menuitem" data-testid={`crumb-scope-${endpoint.slug}`} title={endpoint.name} className={MENU_ENTRY} onClick={() => choose(id)}>
              <span aria-hidden="true" className="size-2 shrink-0 rounded-full" style={{ background: statusDotColour(serverStatus({ statuses }, id)) }} />
              <span className="min-w-0 flex-1 truncate font-mono">{endpoint.name}</span>
              {scope === id && MENU_CHECK}
            </button>
          );
        })}
      </CrumbMenu>
      <span className="flex-1" />
      <FitFullToggle />
    </nav>
  );
}
