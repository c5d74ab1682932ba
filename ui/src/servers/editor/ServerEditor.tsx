// The dialog that adds a server or edits one: name, transport and its secrets, a connection test
// and, when editing, deletion.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { BackendApi } from "../../bridge/backendApi";
import { errorText } from "../../bridge/shell";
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
  Textarea,
} from "../../components/controls";
import { useAppStore } from "../../store/appStore";
import { buildRequest, fieldsOfServer, missingFields, RESET_FIELDS, type EditorFields } from "./editorFields";
import { formatEnvLines, formatHeaderLines } from "./textForms";
import { OAuthPanel } from "./OAuthPanel";
import { useOAuthSignIn } from "./useOAuthSignIn";

export interface ServerEditorProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Present in edit mode. */
  editServerId?: string;
  /** Pause between sign-in polls; tests shorten it. */
  oauthPollMs?: number;
}

const AUTH_OPTIONS: { value: AuthKind; label: string }[] = [
  { value: "none", label: "None" },
  { value: "bearer", label: "Authorization header" },
  { value: "oauth", label: "OAuth" },
];

// Italic placeholders, so that an example such as "npx" does not read as a filled-in value.
const FIELD = "font-mono placeholder:italic";

type TextFieldKey = Exclude<keyof EditorFields, "kind" | "auth">;

export function ServerEditor({ open, onOpenChange, editServerId, oauthPollMs }: ServerEditorProps) {
  const editing = editServerId !== undefined;
  const [fields, setFields] = useState<EditorFields>(RESET_FIELDS);
  const [authorizedBefore, setAuthorizedBefore] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [testResult, setTestResult] = useState<string | null>(null);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const [secretsLoaded, setSecretsLoaded] = useState(true);
  // Set by a save of an incomplete form: the blank fields it needs are marked from then on.
  const [markMissing, setMarkMissing] = useState(false);
  // Bumped on every opening and closing so that a late secrets answer is dropped.
  const openingRef = useRef(0);

  const oauth = useOAuthSignIn({ setError, onAuthorized: () => setTestResult(null), pollMs: oauthPollMs });

  useEffect(() => {
    const opening = ++openingRef.current;
    if (!open) return;
    setSecretsLoaded(true);
    if (editServerId === undefined) return;
    const server = useAppStore.getState().servers.find((entry) => entry.id === editServerId);
    if (!server) return;
    setFields(fieldsOfServer(server));
    setAuthorizedBefore(server.transport === "http" && server.auth === "oauth");
    setSecretsLoaded(false);
    BackendApi.serverSecrets(editServerId).then(
      (secrets) => {
        if (openingRef.current !== opening) return;
        setFields((current) => ({
          ...current,
          ...(secrets.bearerToken ? { bearer: secrets.bearerToken } : {}),
          ...(secrets.env ? { envText: formatEnvLines(secrets.env) } : {}),
          ...(server.transport === "http"
            ? { headersText: formatHeaderLines(server.headerNames, secrets.headers ?? {}) }
            : {}),
        }));
        setSecretsLoaded(true);
      },
      (failure) => {
        if (openingRef.current !== opening) return;
        setError(errorText(failure));
      },
    );
  }, [open, editServerId]);

  const change = useCallback((patch: Partial<EditorFields>) => {
    setFields((current) => ({ ...current, ...patch }));
    setTestResult(null);
  }, []);

  const missing = missingFields(fields);
  const complete = missing.length === 0;

  /** Value and change handler of one text field. */
  const bind = (key: TextFieldKey) => ({
    value: fields[key],
    onChange: (text: string) => change({ [key]: text }),
  });
  /** What a field that a save needs carries: required, and invalid while marked and blank. */
  const needed = (id: string) => ({ required: true, invalid: markMissing && missing.includes(id) });

  const chooseAuth = (auth: AuthKind) => {
    if (auth !== "oauth" && oauth.authorizing) oauth.cancel();
    change({ auth });
  };

  const ready =
    fields.kind !== "http" || fields.auth !== "oauth" || oauth.authorizedFlowId !== null || authorizedBefore;

  const close = () => {
    openingRef.current += 1;
    oauth.closeOut();
    setAuthorizedBefore(false);
    setError(null);
    setTestResult(null);
    setConfirmingDelete(false);
    setMarkMissing(false);
    setFields(RESET_FIELDS);
    onOpenChange(false);
  };

  const save = async (event: FormEvent) => {
    event.preventDefault();
    if (!complete) {
      // Nothing is sent and no message shown: the blank fields are marked and the first takes the focus.
      setMarkMissing(true);
      document.getElementById(missing[0])?.focus();
      return;
    }
    if (!ready || saving || !secretsLoaded) return;
    setSaving(true);
    setError(null);
    try {
      const { transport, secrets } = await buildRequest(fields, oauth.authorizedFlowId);
      const name = fields.name.trim();
      if (editing) await useAppStore.getState().updateServer({ ...transport, id: editServerId, name }, secrets);
      else await useAppStore.getState().addServer(name, transport, secrets);
      oauth.forget();
      close();
    } catch (failure) {
      setError(errorText(failure));
      // The core took the flow even though the save failed: a new sign-in is needed.
      oauth.forget();
    } finally {
      setSaving(false);
    }
  };

  const test = async () => {
    setTesting(true);
    setError(null);
    setTestResult(null);
    try {
      const { transport, secrets } = await buildRequest(fields, oauth.authorizedFlowId);
      setTestResult(await BackendApi.serverTest(transport, secrets, editServerId));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setTesting(false);
    }
  };

  const remove = async () => {
    if (deleting || editServerId === undefined) return;
    setError(null);
    setDeleting(true);
    try {
      await useAppStore.getState().deleteServer(editServerId);
      close();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setDeleting(false);
    }
  };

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

interface TextFieldProps {
  id: string;
  label: string;
  hint?: string;
  /** Present for a text area. */
  rows?: number;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
  required?: boolean;
  invalid?: boolean;
}

function TextField({ id, label, hint, rows, placeholder, value, onChange, required, invalid }: TextFieldProps) {
  const shared = {
    id,
    "data-testid": id,
    className: FIELD,
    placeholder,
    value,
    "aria-required": required || undefined,
    "aria-invalid": invalid || undefined,
  };
  return (
    <div className="grid gap-2">
      <Label htmlFor={id}>{label}</Label>
      {rows === undefined ? (
        <Input {...shared} onChange={(e) => onChange(e.target.value)} />
      ) : (
        <Textarea {...shared} rows={rows} onChange={(e) => onChange(e.target.value)} />
      )}
      {hint !== undefined && <p className="text-xs text-dim">{hint}</p>}
    </div>
  );
}

function TransportCard(props: { chosen: boolean; title: string; line: string; onChoose: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={props.chosen}
      onClick={props.onChoose}
      className={cn(
        "grid gap-0.5 rounded-md border p-2 text-left",
        props.chosen ? "border-accent bg-accent-tint" : "border-border hover:bg-surface-2",
      )}
    >
      <span className="text-sm font-medium text-ink">{props.title}</span>
      <span className="text-xs text-dim">{props.line}</span>
    </button>
  );
}

