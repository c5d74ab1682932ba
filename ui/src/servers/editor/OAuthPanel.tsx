// The OAuth part of the HTTP transport: the sign-in button, its progress and what it achieved.
import { Button } from "../../components/controls";
import type { useOAuthSignIn } from "./useOAuthSignIn";

export interface OAuthPanelProps {
  oauth: ReturnType<typeof useOAuthSignIn>;
  url: string;
  authorizedBefore: boolean;
  ready: boolean;
}

export function OAuthPanel({ oauth, url, authorizedBefore, ready }: OAuthPanelProps) {
  return (
    <div className="grid gap-2 text-xs">
      <p className="text-dim">Authorizes via your browser — no client setup needed.</p>
      {authorizedBefore && oauth.authorizedFlowId === null && (
        <p className="text-ok">✓ Authorized previously — run again only to re-authorize.</p>
      )}
      {oauth.authorizedFlowId !== null && <p className="text-ok">✓ Authorized</p>}
      {!ready && !oauth.authorizing && (
        <p className="text-warn">
          Authorize first — the server can't be saved or tested until you run Connect &amp; authorize.
        </p>
      )}
      <div className="flex items-center gap-2">
        <Button
          type="button"
          variant="secondary"
          size="sm"
          disabled={url.trim() === "" || oauth.authorizing}
          onClick={() => void oauth.start(url)}
        >
          Connect &amp; authorize
        </Button>
        {oauth.authorizing && (
          <>
            <span className="text-dim">Waiting for browser…</span>
            <Button
              type="button"
              variant="ghost"
              size="sm"
              aria-label="Cancel authorization"
              onClick={oauth.cancel}
            >
              Cancel
            </Button>
          </>
        )}
      </div>
      {oauth.authorizing && oauth.authUrl !== null && (
        <p className="text-dim">
          or open this URL manually:{" "}
          <span className="font-mono break-all select-text">{oauth.authUrl}</span>
        </p>
      )}
    </div>
  );
}
