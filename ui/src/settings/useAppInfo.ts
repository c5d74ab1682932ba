import { useEffect, useState } from "react";
import type { AppInfo } from "../bridge/types";
import { useAppStore } from "../store/appStore";

/** What the program is, asked once per page; null until the answer arrives or when it fails. */
export function useAppInfo(): AppInfo | null {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let live = true;
    useAppStore.getState().readAppInfo().then(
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
