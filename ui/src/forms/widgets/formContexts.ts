import { createContext, useCallback, useContext, useMemo, useState } from "react";

/** Which fields the user has left; messages show only for those. Paths are path texts. */
export interface TouchedSet {
  isTouched(path: string): boolean;
  markTouched(path: string): void;
}

const NOTHING_TOUCHED: TouchedSet = { isTouched: () => false, markTouched: () => {} };

export const TouchedContext = createContext<TouchedSet>(NOTHING_TOUCHED);

export const useTouched = (): TouchedSet => useContext(TouchedContext);

/** Map fields report their own messages (duplicate keys) here; no message withdraws the key. */
export type MapErrorReporter = (key: string, message: string | undefined) => void;

export const MapErrorContext = createContext<MapErrorReporter>(() => {});

export const useMapErrorReporter = (): MapErrorReporter => useContext(MapErrorContext);

/** A host's touched set, with the clearing a recall needs. */
export function useTouchedState(): { touched: TouchedSet; clearTouched: () => void } {
  const [paths, setPaths] = useState<ReadonlySet<string>>(() => new Set());
  const markTouched = useCallback((path: string) => {
    setPaths((current) => (current.has(path) ? current : new Set(current).add(path)));
  }, []);
  const clearTouched = useCallback(() => setPaths(new Set()), []);
  const touched = useMemo(() => ({ isTouched: (path: string) => paths.has(path), markTouched }), [paths, markTouched]);
  return { touched, clearTouched };
}

/** A host's collection of map messages, keyed by the map's path text. */
export function useMapErrors(): { mapErrors: Readonly<Record<string, string>>; reportMapError: MapErrorReporter } {
  const [mapErrors, setMapErrors] = useState<Readonly<Record<string, string>>>({});
  const reportMapError = useCallback<MapErrorReporter>((key, message) => {
    setMapErrors((current) => {
      if (message === undefined) {
        if (!Object.prototype.hasOwnProperty.call(current, key)) return current;
        const next = { ...current };
        delete next[key];
        return next;
      }
      return current[key] === message ? current : { ...current, [key]: message };
    });
  }, []);
  return { mapErrors, reportMapError };
}
