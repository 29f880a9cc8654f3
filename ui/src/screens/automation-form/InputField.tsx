import type { ChangeEvent } from 'react'
import type { InputSpec } from '../../backend/records'
import { cn } from '../../lib/cn'
import {
  controlText,
  describedBy as descriptionIds,
  formTexts,
  inputId,
  isOptional,
  isPathType,
  numberFieldValue,
  selectChoices,
} from './formRules'
import { PathPicker } from './PathPicker'

export type InputFieldProps = {
  spec: InputSpec
  value: unknown
  error: string | undefined
  disabled: boolean
  onChange: (value: unknown) => void
}

const controlClasses =
  'selectable w-full rounded-brand border bg-surface px-3 text-fg-strong placeholder:text-fg-muted disabled:opacity-60'

const singleLineKinds: Readonly<Record<string, string>> = {
  text: 'text',
  secret: 'password',
  date: 'date',
  number: 'number',
}

/** One declared input of an automation: its label, control, error line and help line. */
export function InputField({ spec, value, error, disabled, onChange }: InputFieldProps) {
  const id = inputId(spec.key)
  const described = descriptionIds(spec, error)
  const help = spec.help ? (
    <p id={`${id}-help`} className={cn('mt-1.5 text-sm wrap-anywhere text-fg-muted', spec.type === 'boolean' && 'pl-7')}>
      {spec.help}
    </p>
  ) : null

  if (spec.type === 'boolean') {
    return (
      <div data-slot="input-field">
        <label className="flex items-center gap-3 text-sm font-medium text-fg-strong">
          <input
            type="checkbox"
            className="size-4 accent-accent"
            checked={value === true}
            disabled={disabled}
            aria-describedby={described}
            onChange={(event) => onChange(event.target.checked)}
          />
          {/* A label of one long word wraps instead of widening the page. */}
          <span className="min-w-0 wrap-anywhere">{spec.label}</span>
        </label>
        {help}
      </div>
    )
  }

  return (
    <div data-slot="input-field">
      <label htmlFor={id} className="mb-1.5 block text-sm font-medium wrap-anywhere text-fg-strong">
        {spec.label}
        {isOptional(spec) && <span className="ml-2 font-normal text-fg-muted">{formTexts.optional}</span>}
      </label>
      <Control spec={spec} id={id} value={value} error={error} disabled={disabled} described={described} onChange={onChange} />
      {error && (
        <p id={`${id}-error`} className="mt-1.5 text-sm text-danger">
          {error}
        </p>
      )}
      {help}
    </div>
  )
}

type ControlProps = {
  spec: InputSpec
  id: string
  value: unknown
  error: string | undefined
  disabled: boolean
  described: string | undefined
  onChange: (value: unknown) => void
}

function Control({ spec, id, value, error, disabled, described, onChange }: ControlProps) {
  const shared = {
    id,
    disabled,
    'aria-describedby': described,
    'aria-invalid': error ? true : undefined,
    className: cn(controlClasses, error ? 'border-danger' : 'border-border-strong'),
  }
  const textChange = (event: ChangeEvent<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>) =>
    onChange(event.target.value)

  if (isPathType(spec.type))
    return (
      <PathPicker
        id={id}
        spec={spec as InputSpec & { type: typeof spec.type }}
        value={value}
        disabled={disabled}
        invalid={Boolean(error)}
        describedBy={described}
        onChange={onChange}
      />
    )
  if (spec.type === 'text' && spec.multiline === true)
    return <textarea {...shared} rows={4} className={cn(shared.className, 'py-2')} value={controlText(value)} onChange={textChange} />
  if (spec.type === 'select')
    return (
      <select {...shared} className={cn(shared.className, 'h-10')} value={controlText(value)} onChange={textChange}>
        <option value="">{formTexts.pleaseChoose}</option>
        {selectChoices(spec.options).map((choice) => (
          <option key={choice.value} value={choice.value}>
            {choice.label}
          </option>
        ))}
      </select>
    )
  const kind = Object.hasOwn(singleLineKinds, spec.type) ? singleLineKinds[spec.type] : undefined
  if (kind === undefined) return null
  return (
    <input
      {...shared}
      type={kind}
      className={cn(shared.className, 'h-10')}
      min={spec.min}
      max={spec.max}
      autoComplete="off"
      spellCheck={false}
      value={controlText(value)}
      onChange={(event) => onChange(kind === 'number' ? numberFieldValue(event.target.value) : event.target.value)}
    />
  )
}
