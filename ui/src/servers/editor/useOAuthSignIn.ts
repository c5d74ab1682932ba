// The browser sign-in of an HTTP server with OAuth: starts a flow, polls it until it finishes,
// fails or gives up, and cancels flows the dialog no longer needs.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../bridge/shell";
import { useAppStore } from "../../store/appStore";

export const OAUTH_POLL_MS = 1000;
/** Polls before the dialog gives up; the core ends the flow by its own time limit. */
export const OAUTH_MAX_POLLS = 360;

export interface OAuthSignInHooks {
  setError(text: string | null): void;
  onAuthorized(): void;
  pollMs?: number;
}

/** Cancels a flow in the core without waiting; a failure leaves it to end by its own time limit. */
function cancelFlow(flowId: string): void {
  void useAppStore.getState().cancelOAuth(flowId).catch(() => {});
}

export function useOAuthSignIn({ setError, onAuthorized, pollMs = OAUTH_POLL_MS }: OAuthSignInHooks) {
  const [authorizing, setAuthorizing] = useState(false);
  const [authUrl, setAuthUrl] = useState<string | null>(null);
  const [authorizedFlowId, setAuthorizedFlowIdState] = useState<string | null>(null);
  // Refs so that timers and the close step always see the latest values.
  const authorizedRef = useRef<string | null>(null);
  const polledRef = useRef<string | null>(null);
  // The start whose flow id is still wanted; a start given up before it answered is cancelled
  // in the core as soon as its id arrives.
  const startCountRef = useRef(0);
  const wantedStartRef = useRef<number | null>(null);
  const timerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hooksRef = useRef({ setError, onAuthorized });
  hooksRef.current = { setError, onAuthorized };

  const setAuthorized = useCallback((flowId: string | null) => {
    authorizedRef.current = flowId;
    setAuthorizedFlowIdState(flowId);
  }, []);

  const stopPolling = useCallback(() => {
    if (timerRef.current !== null) clearTimeout(timerRef.current);
    timerRef.current = null;
    polledRef.current = null;
    wantedStartRef.current = null;
    setAuthorizing(false);
    setAuthUrl(null);
  }, []);

  useEffect(
    () => () => {
      wantedStartRef.current = null;
      if (timerRef.current !== null) clearTimeout(timerRef.current);
    },
    [],
  );

  const schedulePoll = useCallback(
    (flowId: string, count: number) => {
      timerRef.current = setTimeout(() => {
        timerRef.current = null;
        if (polledRef.current !== flowId) return;
        useAppStore.getState().pollOAuth(flowId).then(
          (answer) => {
            if (polledRef.current !== flowId) return;
            if (answer === true) {
              stopPolling();
              setAuthorized(flowId);
              hooksRef.current.onAuthorized();
              return;
            }
            if (count + 1 >= OAUTH_MAX_POLLS) {
              stopPolling();
              hooksRef.current.setError("authorization timed out");
              return;
            }
            schedulePoll(flowId, count + 1);
          },
          (error) => {
            if (polledRef.current !== flowId) return;
            stopPolling();
            hooksRef.current.setError(errorText(error));
          },
        );
      }, pollMs);
    },
    [pollMs, setAuthorized, stopPolling],
  );

  const start = useCallback(
    async (url: string) => {
      hooksRef.current.setError(null);
      setAuthorizing(true);
      setAuthUrl(null);
      if (authorizedRef.current !== null) {
        cancelFlow(authorizedRef.current);
        setAuthorized(null);
      }
      const attempt = ++startCountRef.current;
      wantedStartRef.current = attempt;
      try {
        const reply = await useAppStore.getState().startOAuth(url.trim());
        if (wantedStartRef.current !== attempt) {
          cancelFlow(reply.flowId);
          return;
        }
        wantedStartRef.current = null;
        polledRef.current = reply.flowId;
        setAuthUrl(reply.authUrl);
        schedulePoll(reply.flowId, 0);
      } catch (error) {
        if (wantedStartRef.current !== attempt) return;
        wantedStartRef.current = null;
        setAuthorizing(false);
        hooksRef.current.setError(errorText(error));
      }
    },
    [schedulePoll, setAuthorized],
  );

  /** Stops a running sign-in and cancels its flow in the core. */
  const cancel = useCallback(() => {
    const polled = polledRef.current;
    stopPolling();
    if (polled !== null) cancelFlow(polled);
  }, [stopPolling]);

  /** The dialog closes: nothing of this dialog's sign-ins may stay open in the core. */
  const closeOut = useCallback(() => {
    cancel();
    if (authorizedRef.current !== null) cancelFlow(authorizedRef.current);
    setAuthorized(null);
  }, [cancel, setAuthorized]);

  return {
    authorizing,
    authUrl,
    authorizedFlowId,
    start,
    cancel,
    closeOut,
    /** The core took the flow (a save used it, or failed after taking it): nothing to cancel. */
    forget: () => setAuthorized(null),
  };
}
