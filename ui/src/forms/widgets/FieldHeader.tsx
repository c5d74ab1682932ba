import type { FormNode } from "../formTypes";
import { RequiredBadge } from "./badges";
import { nodeTypeLabel } from "./typeLabels";

export function FieldHeader({ node }: { node: FormNode }) {
  return (
    <div className="mb-1.5">
      <div className="flex flex-wrap items-center gap-x-2">
        <span className="min-w-0 select-text font-mono text-[12.5px] font-medium wrap-anywhere">{node.name}</span>
        <span className="font-mono text-[10px] text-dim">{nodeTypeLabel(node)}</span>
        {node.required && <RequiredBadge />}
      </div>
      {node.description !== undefined && <p className="mt-0.5 select-text text-[11.5px] text-faint">{node.description}</p>}
    </div>
  );
}

export function FieldMessage({ message }: { message: string | undefined }) {
  return message === undefined ? null : <p className="mt-1 text-[11px] text-danger">{message}</p>;
}
