import { useCallback, useEffect, useRef, useState } from 'react'
import type { InputSpec } from '../../backend/records'
import { getSecret, setSecret } from '../../native/nativeBridge'
import {
  emptyRecord,
  entryOf,
  initialValues,
  inputId,
  inputSecretKey,
  isEmptyValue,
  validationErrors,
  withEntry,
  withoutEntry,
  type FieldErrors,
  type FormValues,
} from './formRules'

export type AutomationForm = {
  values: FormValues
  errors: FieldErrors
  /** Stores the value of one input and clears its error. */
  setValue: (key: string, value: unknown) => void
  /** Checks the required inputs; on failure focuses the first one in error. */
  validateForm: () => boolean
  /**
   * Stores the non-empty secret inputs of the given values (those of the submit) one after the
   * other; rejects with the first failure.
   */
  saveSecretInputs: (submitted: FormValues) => Promise<void>
}

function secretInputs(inputs: readonly InputSpec[]): InputSpec[] {
  return inputs.filter((spec) => spec.type === 'secret')
}

/**
 * The form of one automation page: values from the manifest's defaults, secret inputs filled in
 * from the secrets store at mount where they are still empty.
 */
export function useAutomationForm(slug: string, inputs: readonly InputSpec[]): AutomationForm {
  const [values, setValues] = useState<FormValues>(() => initialValues(inputs))
  const [errors, setErrors] = useState<FieldErrors>(emptyRecord)
  // Validation reads the values of the moment it runs, whichever render made the handler.
  const latest = useRef(values)
  latest.current = values
  const inputsAtMount = useRef(inputs)

  useEffect(() => {
    let open = true
    for (const spec of secretInputs(inputsAtMount.current)) {
      getSecret(inputSecretKey(slug, spec.key)).then(
        (stored) => {
          if (!open || typeof stored !== 'string' || stored === '') return
          setValues((current) => (isEmptyValue(entryOf(current, spec.key)) ? withEntry(current, spec.key, stored) : current))
        },
        () => undefined,
      )
    }
    return () => {
      open = false
    }
  }, [slug])

  const setValue = useCallback((key: string, value: unknown) => {
    setValues((current) => withEntry(current, key, value))
    setErrors((current) => (Object.hasOwn(current, key) ? withoutEntry(current, key) : current))
  }, [])

  const validateForm = useCallback(() => {
    const found = validationErrors(inputs, latest.current)
    setErrors(found)
    const first = inputs.find((spec) => Object.hasOwn(found, spec.key))
    if (!first) return true
    const control = document.getElementById(inputId(first.key))
    if (control) {
      // Focusing alone scrolls only the control into view and can leave its label above the
      // visible part; the whole field, label to help line, is brought into view instead.
      control.focus({ preventScroll: true })
      control.closest('[data-slot="input-field"]')?.scrollIntoView?.({ block: 'nearest' })
    }
    return false
  }, [inputs])

  const saveSecretInputs = useCallback(async (submitted: FormValues) => {
    for (const spec of secretInputs(inputs)) {
      const value = entryOf(submitted, spec.key)
      if (typeof value === 'string' && value !== '') await setSecret(inputSecretKey(slug, spec.key), value)
    }
  }, [inputs, slug])

  return { values, errors, setValue, validateForm, saveSecretInputs }
}
