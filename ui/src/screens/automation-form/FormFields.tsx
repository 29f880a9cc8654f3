import type { InputSpec } from '../../backend/records'
import { ErrorBoundary } from '../../components/ErrorBoundary'
import { entryOf } from './formRules'
import { InputField } from './InputField'
import type { AutomationForm } from './useAutomationForm'

export type FormFieldsProps = {
  inputs: readonly InputSpec[]
  form: AutomationForm
  disabled: boolean
}

/** The declared inputs of an automation in manifest order, bound to the page's form. */
export function FormFields({ inputs, form, disabled }: FormFieldsProps) {
  return (
    <div className="flex flex-col gap-5">
      {inputs.map((spec) => (
        // An input that cannot be drawn is left out; the others stay usable.
        <ErrorBoundary key={spec.key} fallback={null}>
          <InputField
            spec={spec}
            value={entryOf(form.values, spec.key)}
            error={entryOf(form.errors, spec.key)}
            disabled={disabled}
            onChange={(value) => form.setValue(spec.key, value)}
          />
        </ErrorBoundary>
      ))}
    </div>
  )
}
