// The rail's proxy button: toggles the proxy view and shows whether the proxy runs.
import { ProxyMark } from "../lib/ProxyMark";
import { useAppStore } from "../store/appStore";

export function ProxyRailButton({ mini }: { mini: boolean }) {
  const proxyOpen = useAppStore((s) => s.proxyOpen);
  const proxyStatus = useAppStore((s) => s.proxyStatus);
  const openProxy = useAppStore((s) => s.openProxy);
  const closeProxy = useAppStore((s) => s.closeProxy);
  const running = proxyStatus?.running ?? false;
  const title =
    running && proxyStatus?.host ? `Proxy — running on ${proxyStatus.host}:${proxyStatus.port}` : "Proxy — stopped";
  const tile = mini ? 30 : 34;
  return (
    <button
      type="button"
      data-testid="proxy-rail-button"
      data-running={running ? "true" : "false"}
      aria-label="Proxy"
      aria-pressed={proxyOpen}
      title={title}
      onClick={() => (proxyOpen ? closeProxy() : void openProxy())}
      className={`relative flex items-center justify-center rounded-[10px] ${mini ? "" : "size-11"} ${
        proxyOpen ? "ring-2 ring-accent" : ""
      }`}
    >
      <span
        className={`flex items-center justify-center rounded-[9px] ${proxyOpen ? "bg-accent" : "bg-deep-fill"}`}
        style={{ width: tile, height: tile }}
      >
        <ProxyMark size={mini ? 18 : 20} />
      </span>
      <span
        aria-hidden="true"
        className="absolute right-0.5 bottom-0.5 size-2 rounded-full ring-2 ring-rail"
        style={{ background: running ? "var(--color-ok)" : "var(--color-dim)" }}
      />
    </button>
  );
}
