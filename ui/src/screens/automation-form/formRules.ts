import type { InputSpec, SelectOption } from '../../backend/records'
import type { FileDialogOptions } from '../../native/fileDialog'

export type FormValues = Record<string, unknown>
export type FieldErrors = Record<string, string>

export const formTexts = {
  fillIn: 'Bitte füllen Sie dieses Feld aus.',
  chooseFile: 'Bitte wählen Sie eine Datei aus.',
  chooseFolder: 'Bitte wählen Sie einen Ordner aus.',
  pleaseChoose: 'Bitte wählen',
  optional: 'optional',
} as const

/** Absent, null, the empty text and an empty list; false, 0 and blanks are values. */
export function isEmptyValue(value: unknown): boolean {
  return value === undefined || value === null || value === '' || (Array.isArray(value) && value.length === 0)
}

/** The piece after the last slash or backslash; a path ending in a separator gives the empty text. */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
}

export function inputSecretKey(slug: string, key: string): string {
  return `input.${slug}.${key}`
}

/** Only an explicit false makes an input optional. */
export function isOptional(spec: InputSpec): boolean {
  return spec.required === false
}

export function inputId(key: string): string {
  return `input-${key}`
}

/** The ids that describe a control: its help line and its error line, where shown. */
export function describedBy(spec: InputSpec, error: string | undefined): string | undefined {
  const id = inputId(spec.key)
  const ids = [spec.help ? `${id}-help` : null, error ? `${id}-error` : null].filter(Boolean)
  return ids.length > 0 ? ids.join(' ') : undefined
}

/** The starting values: one entry for each input that declares a default, null included. */
export function initialValues(inputs: readonly InputSpec[]): FormValues {
  const values: FormValues = {}
  for (const spec of inputs) if (Object.hasOwn(spec, 'default')) values[spec.key] = spec.default
  return values
}

function missingText(type: string): string {
  if (type === 'file' || type === 'files') return formTexts.chooseFile
  if (type === 'folder') return formTexts.chooseFolder
  return formTexts.fillIn
}

/** The errors of the form, in manifest order; min and max are left to the controls. */
export function validationErrors(inputs: readonly InputSpec[], values: FormValues): FieldErrors {
  const errors: FieldErrors = {}
  for (const spec of inputs) {
    if (isOptional(spec) || spec.type === 'boolean') continue
    if (isEmptyValue(values[spec.key])) errors[spec.key] = missingText(spec.type)
  }
  return errors
}

/** A number field holds a number, or the empty text once emptied. */
export function numberFieldValue(text: string): number | '' {
  return text === '' ? '' : Number(text)
}

/** What a text-like control shows for a value: nothing for an absent or null one. */
export function controlText(value: unknown): string {
  return value === undefined || value === null ? '' : String(value)
}

export function selectChoices(options: readonly SelectOption[] | undefined): { value: string; label: string }[] {
  return (options ?? []).map((option) =>
    typeof option === 'string' ? { value: option, label: option } : { value: option.value, label: option.label },
  )
}

export type PathType = 'file' | 'files' | 'folder'

export function isPathType(type: string): type is PathType {
  return type === 'file' || type === 'files' || type === 'folder'
}

export function pathEntries(value: unknown): string[] {
  if (isEmptyValue(value)) return []
  return Array.isArray(value) ? (value as string[]) : [value as string]
}

export function valueWithoutPath(type: PathType, value: unknown, path: string): string[] | null {
  return type === 'files' ? pathEntries(value).filter((entry) => entry !== path) : null
}

/** The value after a dialog answer; null (cancelled) leaves the value as it was. */
export function valueWithChosen(type: PathType, value: unknown, chosen: string | string[] | null): unknown {
  if (chosen === null) return value
  if (type !== 'files') return chosen
  const added = Array.isArray(chosen) ? chosen : [chosen]
  return [...new Set([...pathEntries(value), ...added])]
}

export function fileDialogOptions(type: PathType, spec: InputSpec): FileDialogOptions {
  const options: FileDialogOptions = { directory: type === 'folder', multiple: type === 'files' }
  if (type !== 'folder' && Array.isArray(spec.extensions) && spec.extensions.length > 0)
    options.filters = [{ name: spec.label, extensions: spec.extensions }]
  return options
}

export function chooseButtonText(type: PathType, entryCount: number): string {
  if (type === 'folder') return 'Ordner auswählen'
  if (type === 'file') return 'Datei auswählen'
  return entryCount > 0 ? 'Weitere hinzufügen' : 'Dateien auswählen'
}

/** The chooser offers its button for several files always, for one file or folder only while empty. */
export function showsChooseButton(type: PathType, entryCount: number): boolean {
  return type === 'files' || entryCount === 0
}
