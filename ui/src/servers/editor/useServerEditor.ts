// What the server editor dialog knows and does: its fields, the stored secrets of the edited server,
// saving, the connection test, deletion and closing. The dialog itself only draws it.
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { errorText } from "../../bridge/shell";
import type { AuthKind } from "../../bridge/types";
import { useAppStore } from "../../store/appStore";
import { buildRequest, fieldsOfServer, missingFields, RESET_FIELDS, type EditorFields } from "./editorFields";
import { formatEnvLines, formatHeaderLines } from "./textForms";
import { useOAuthSignIn } from "./useOAuthSignIn";

export interface ServerEditorProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Present in edit mode. */
  editServerId?: string;
  /** Pause between sign-in polls; tests shorten it. */
  oauthPollMs?: number;
}

export type TextFieldKey = Exclude<keyof EditorFields, "kind" | "auth">;

export function useServerEditor({ open, onOpenChange, editServerId, oauthPollMs }: ServerEditorProps) {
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
    const store = useAppStore.getState();
    const server = store.servers.find((entry) => entry.id === editServerId);
    if (!server) return;
    setFields(fieldsOfServer(server));
    setAuthorizedBefore(server.transport === "http" && server.auth === "oauth");
    setSecretsLoaded(false);
    store.readServerSecrets(editServerId).then(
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

  const request = () => buildRequest(fields, oauth.authorizedFlowId, useAppStore.getState().parseArgs);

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
      const { transport, secrets } = await request();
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
      const { transport, secrets } = await request();
      setTestResult(await useAppStore.getState().testServer(transport, secrets, editServerId));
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

  return {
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
  };
}
