import type { InputSpec } from '../../backend/records'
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
        <InputField
          key={spec.key}
          spec={spec}
          value={form.values[spec.key]}
          error={form.errors[spec.key]}
          disabled={disabled}
          onChange={(value) => form.setValue(spec.key, value)}
        />
      ))}
    </div>
  )
}
