import { useEffect, useState } from "react";
import { BackendApi } from "../bridge/backendApi";
import type { AppInfo } from "../bridge/types";

/** What the program is, asked once per page; null until the answer arrives or when it fails. */
export function useAppInfo(): AppInfo | null {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let live = true;
    BackendApi.appInfo().then(
      (answer) => {
        if (live) setInfo(answer);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return info;
}
