// What every item view does with the store besides running: report its input, take pending
// arguments once, and read the run state.
import { useEffect, useRef } from "react";
import type { ItemKind } from "../bridge/types";
import { useAppStore } from "../store/appStore";

/** Reports the view's input after every change, and null once the view goes away. */
export function useReportedInput(text: string): void {
  useEffect(() => {
    useAppStore.getState().setCurrentInput(text);
  }, [text]);
  useEffect(() => () => useAppStore.getState().setCurrentInput(null), []);
}

/**
 * Takes the pending arguments when the view is first shown: they are always cleared, and recalled
 * only when they were left for this very item.
 */
export function usePendingArgs(kind: ItemKind, name: string, recall: (argsJson: string) => void): void {
  const recallRef = useRef(recall);
  recallRef.current = recall;
  useEffect(() => {
    const { pendingArgs, selectedServerId, setPendingArgs } = useAppStore.getState();
    if (!pendingArgs) return;
    setPendingArgs(null);
    if (pendingArgs.serverId === selectedServerId && pendingArgs.kind === kind && pendingArgs.name === name) {
      recallRef.current(pendingArgs.argsJson);
    }
    // Only the first showing of the view takes them.
  }, []);
}

export function useRunning(): boolean {
  return useAppStore((s) => s.running);
}
