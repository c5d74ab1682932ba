// A minimal host for widget tests: owns the values, the touched set and the map
// messages the way the tool view does, and shows the converted arguments.
import { useState } from "react";
import { compileSchemaForm } from "../compileSchema";
import { formToArguments } from "../formToArguments";
import { initialFormValues } from "../initialValues";
import type { JsonValue } from "../json";
import { MapErrorContext, TouchedContext, useMapErrors, useTouchedState } from "./formContexts";
import { SchemaFormView } from "./SchemaFormView";
import { setValueAt } from "./valuePaths";

export function FormHarness({ schema }: { schema: unknown }) {
  const [form] = useState(() => compileSchemaForm(schema));
  if (form.kind !== "form") throw new Error(form.reason);
  const [values, setValues] = useState<JsonValue>(() => initialFormValues(form.root));
  const { touched } = useTouchedState();
  const { mapErrors, reportMapError } = useMapErrors();
  const { json, errors } = formToArguments(form.root, values);
  return (
    <TouchedContext.Provider value={touched}>
      <MapErrorContext.Provider value={reportMapError}>
        {form.root.map((node) => (
          <SchemaFormView
            key={node.name}
            node={node}
            values={values}
            path={[node.name]}
            messages={errors}
            onChange={(path, value) => setValues((current) => setValueAt(current, path, value))}
          />
        ))}
        <pre data-testid="harness-args">{json}</pre>
        <pre data-testid="harness-messages">{JSON.stringify([...errors, ...Object.values(mapErrors)])}</pre>
      </MapErrorContext.Provider>
    </TouchedContext.Provider>
  );
}
