// Configuration edits of the proxy panel: each edit builds on the last one not yet confirmed, so
// quick edits never lose one another; the port and custom host wait 500 ms after the last keystroke.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../bridge/shell";
import type { ProxyConfig } from "../bridge/types";
import { useAppStore } from "../store/appStore";

export const CONFIG_DELAY_MS = 500;

const sameConfig = (a: ProxyConfig, b: ProxyConfig) =>
  a.hostMode === b.hostMode && a.customHost === b.customHost && a.port === b.port && a.auth === b.auth;

type Timer = ReturnType<typeof setTimeout> | null;

export function useConfigEditor(setError: (text: string | null) => void, delayMs = CONFIG_DELAY_MS) {
  const status = useAppStore((s) => s.proxyStatus);
  const pending = useRef<ProxyConfig | null>(null);
  const portTimer = useRef<Timer>(null);
  const hostTimer = useRef<Timer>(null);
  const [portText, setPortText] = useState("");
  const [portInvalid, setPortInvalid] = useState(false);
  const [hostText, setHostText] = useState("");

  const config = status?.config;
  useEffect(() => {
    if (config && pending.current && sameConfig(pending.current, config)) pending.current = null;
  }, [config]);
  useEffect(() => {
    if (config && portTimer.current === null) setPortText(String(config.port));
  }, [config?.port]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (config && hostTimer.current === null) setHostText(config.customHost);
  }, [config?.customHost]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(
    () => () => {
      if (portTimer.current) clearTimeout(portTimer.current);
      if (hostTimer.current) clearTimeout(hostTimer.current);
    },
    [],
  );

  const edit = useCallback(
    (changes: Partial<ProxyConfig>) => {
      const base = pending.current ?? useAppStore.getState().proxyStatus?.config;
      if (!base) return;
      const next = { ...base, ...changes };
      pending.current = next;
      setError(null);
      useAppStore
        .getState()
        .setProxyConfig(next)
        .catch((failure: unknown) => {
          if (pending.current === next) pending.current = null;
          setError(errorText(failure));
        });
    },
    [setError],
  );

  const typePort = (input: string) => {
    const digits = input.replace(/\D/g, "").slice(0, 5);
    setPortText(digits);
    if (portTimer.current) clearTimeout(portTimer.current);
    portTimer.current = null;
    const port = Number(digits);
    const valid = digits !== "" && port >= 1 && port <= 65535;
    setPortInvalid(!valid);
    if (!valid) return;
    portTimer.current = setTimeout(() => {
      portTimer.current = null;
      edit({ port });
    }, delayMs);
  };

  const typeHost = (input: string) => {
    setHostText(input);
    if (hostTimer.current) clearTimeout(hostTimer.current);
    hostTimer.current = setTimeout(() => {
      hostTimer.current = null;
      edit({ customHost: input.trim() });
    }, delayMs);
  };

  return { edit, portText, portInvalid, typePort, hostText, typeHost };
}
