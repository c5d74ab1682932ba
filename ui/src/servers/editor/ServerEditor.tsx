// The dialog that adds a server or edits one: name, transport and its secrets, a connection test
// and, when editing, deletion. What it knows and does is useServerEditor; this draws it.
import type { AuthKind } from "../../bridge/types";
import {
  Button,
  cn,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Input,
  Label,
} from "../../components/controls";
import { FIELD, TextField, TransportCard } from "./editorControls";
import { OAuthPanel } from "./OAuthPanel";
import { useServerEditor, type ServerEditorProps } from "./useServerEditor";

const AUTH_OPTIONS: { value: AuthKind; label: string }[] = [
  { value: "none", label: "None" },
  { value: "bearer", label: "Authorization header" },
  { value: "oauth", label: "OAuth" },
];

export function ServerEditor(props: ServerEditorProps) {
  const { open, onOpenChange } = props;
  const {
    editing,
    fields,
    change,
    bind,
    needed,
    chooseAuth,
    oauth,
    authorizedBefore,
    ready,
    complete,
    secretsLoaded,
    error,
    saving,
    testing,
    deleting,
    testResult,
    confirmingDelete,
    setConfirmingDelete,
    save,
    test,
    remove,
    close,
  } = useServerEditor(props);

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? onOpenChange(true) : close())}>
      <DialogContent className="max-w-[560px] sm:max-w-[560px]">
        <form onSubmit={save} className="grid gap-4">
          <DialogHeader>
            <DialogTitle>{editing ? "Edit server" : "Add server"}</DialogTitle>
            <DialogDescription>
              {editing
                ? "Update how MCP Korvane reaches this server. Secrets are stored encrypted."
                : "Connect a local stdio process or a remote HTTP endpoint."}
            </DialogDescription>
          </DialogHeader>

          <TextField
            id="srv-name"
            label="Server name"
            placeholder="my-mcp-server"
            {...needed("srv-name")}
            {...bind("name")}
          />

          <div className="grid gap-2">
            <Label>Transport</Label>
            <div className="grid grid-cols-2 gap-2">
              <TransportCard
                chosen={fields.kind === "http"}
                title="HTTP"
                line="Remote SSE / streamable endpoint"
                onChoose={() => change({ kind: "http" })}
              />
              <TransportCard
                chosen={fields.kind === "stdio"}
                title="stdio"
                line="Local process over stdin/stdout"
                onChoose={() => change({ kind: "stdio" })}
              />
            </div>
          </div>

          {fields.kind === "http" ? (
            <>
              <TextField
                id="srv-url"
                label="Server URL"
                placeholder="https://example.com/mcp"
                {...needed("srv-url")}
                {...bind("url")}
              />
              <div className="grid gap-2">
                <Label>Authentication</Label>
                <div role="group" aria-label="Authentication" className="flex rounded-md border border-border p-0.5">
                  {AUTH_OPTIONS.map((option) => (
                    <button
                      key={option.value}
                      type="button"
                      aria-pressed={fields.auth === option.value}
                      onClick={() => chooseAuth(option.value)}
                      className={cn(
                        "flex-1 rounded px-2 py-1 text-xs",
                        fields.auth === option.value ? "bg-accent-tint text-ink" : "text-dim hover:text-ink",
                      )}
                    >
                      {option.label}
                    </button>
                  ))}
                </div>
                {fields.auth === "oauth" && (
                  <OAuthPanel oauth={oauth} url={fields.url} authorizedBefore={authorizedBefore} ready={ready} />
                )}
                {fields.auth === "bearer" && (
                  <Input
                    id="srv-bearer"
                    data-testid="srv-bearer"
                    aria-label="Bearer token"
                    className={FIELD}
                    placeholder="Bearer sk-…"
                    value={fields.bearer}
                    onChange={(e) => change({ bearer: e.target.value })}
                  />
                )}
              </div>
              <TextField
                id="srv-headers"
                label="Custom headers"
                hint="One Name: value per line. Values are stored encrypted."
                rows={2}
                placeholder="X-Api-Key: value"
                {...bind("headersText")}
              />
              <TextField
                id="srv-passthrough"
                label="Passthrough headers"
                hint="Header names forwarded from the MCP client to the server, one per line."
                rows={2}
                placeholder="X-Tenant-Id"
                {...bind("passthroughText")}
              />
            </>
          ) : (
            <>
              <TextField
                id="srv-cmd"
                label="Command"
                placeholder="npx"
                {...needed("srv-cmd")}
                {...bind("command")}
              />
              <TextField
                id="srv-args"
                label="Arguments"
                placeholder="-y @modelcontextprotocol/server-everything"
                {...bind("argsText")}
              />
              <TextField
                id="srv-env"
                label="Environment variables"
                hint="One KEY=VALUE per line, available to the server at launch. Values are stored encrypted."
                rows={3}
                placeholder="API_KEY=sk-…"
                {...bind("envText")}
              />
            </>
          )}

          {error !== null && (
            <p role="alert" className="max-h-40 overflow-y-auto font-mono text-xs wrap-anywhere whitespace-pre-wrap text-danger">
              {error}
            </p>
          )}

          {confirmingDelete ? (
            <DialogFooter className="items-center">
              <span className="mr-auto text-sm">Delete this server and its saved secrets?</span>
              <Button type="button" variant="destructive" disabled={deleting} onClick={() => void remove()}>
                {deleting ? "Deleting…" : "Delete"}
              </Button>
              <Button type="button" variant="secondary" disabled={deleting} onClick={() => setConfirmingDelete(false)}>
                Keep
              </Button>
            </DialogFooter>
          ) : (
            <DialogFooter className="items-center">
              {editing && (
                <Button type="button" variant="destructive" className="sm:mr-auto" onClick={() => setConfirmingDelete(true)}>
                  Delete server
                </Button>
              )}
              {!secretsLoaded && <span className="text-xs text-dim">Loading saved secrets…</span>}
              {testResult !== null && <span className="text-xs text-ok">✓ {testResult}</span>}
              <Button type="button" variant="secondary" onClick={close}>
                Cancel
              </Button>
              <Button
                type="button"
                variant="secondary"
                disabled={testing || !complete || !secretsLoaded || !ready}
                onClick={() => void test()}
              >
                {testing ? "Testing…" : "Test connection"}
              </Button>
              <Button type="submit" disabled={saving || !secretsLoaded || !ready}>
                {editing ? "Save changes" : "Add server"}
              </Button>
            </DialogFooter>
          )}
        </form>
      </DialogContent>
    </Dialog>
  );
}
