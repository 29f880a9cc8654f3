import type { InputSpec, SelectOption } from '../../backend/records'
import { splitPath } from '../../lib/paths'
import { plainText } from '../../lib/plainText'
import type { FileDialogOptions } from '../../native/fileDialog'

// Keyed by the manifest's input keys, which may be any text ("constructor", "__proto__"): the
// records have no prototype, so every key is only a key, and they are read through `entryOf`.
export type FormValues = Readonly<Record<string, unknown>>
export type FieldErrors = Readonly<Record<string, string>>

export function emptyRecord<T>(): Record<string, T> {
  return Object.create(null) as Record<string, T>
}

/** The record's own entry for the key, never an inherited member. */
export function entryOf<T>(record: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.hasOwn(record, key) ? record[key] : undefined
}

export function withEntry<T>(record: Readonly<Record<string, T>>, key: string, value: T): Record<string, T> {
  const copy = Object.assign(emptyRecord<T>(), record)
  copy[key] = value
  return copy
}

export function withoutEntry<T>(record: Readonly<Record<string, T>>, key: string): Record<string, T> {
  const copy = Object.assign(emptyRecord<T>(), record)
  delete copy[key]
  return copy
}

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
  return splitPath(path).name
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
  const values = emptyRecord<unknown>()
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
  const errors = emptyRecord<string>()
  for (const spec of inputs) {
    if (isOptional(spec) || spec.type === 'boolean') continue
    if (isEmptyValue(entryOf(values, spec.key))) errors[spec.key] = missingText(spec.type)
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
  const entries: unknown[] = Array.isArray(value) ? value : [value]
  return entries.filter((entry): entry is string => typeof entry === 'string')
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

/** The chooser's accessible name: its label, then what the button does. */
export function chooseButtonName(label: string, buttonText: string): string {
  return label ? `${label}: ${buttonText}` : buttonText
}

/** The chooser offers its button for several files always, for one file or folder only while empty. */
export function showsChooseButton(type: PathType, entryCount: number): boolean {
  return type === 'files' || entryCount === 0
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

function readOption(option: unknown): SelectOption | undefined {
  const text = plainText(option)
  if (text !== undefined) return text
  if (!isRecord(option)) return undefined
  const value = plainText(option.value)
  if (value === undefined) return undefined
  return { value, label: plainText(option.label) ?? value }
}

// A path chooser shows texts only; a default of another kind is no path and is left out.
function isPathDefault(type: PathType, value: unknown): boolean {
  if (value === null) return true
  return type === 'files' ? Array.isArray(value) && value.every((entry) => typeof entry === 'string') : typeof value === 'string'
}

function readInput(entry: unknown): InputSpec | undefined {
  if (!isRecord(entry) || typeof entry.key !== 'string') return undefined
  const type = typeof entry.type === 'string' ? entry.type : ''
  const spec: InputSpec = { key: entry.key, type, label: plainText(entry.label) ?? '' }
  const help = plainText(entry.help)
  if (help) spec.help = help
  if (Object.hasOwn(entry, 'required')) spec.required = entry.required
  if (Object.hasOwn(entry, 'default') && (!isPathType(type) || isPathDefault(type, entry.default))) spec.default = entry.default
  if (entry.multiline === true) spec.multiline = true
  for (const bound of ['min', 'max'] as const) {
    const value = entry[bound]
    if (typeof value === 'number' || typeof value === 'string') spec[bound] = value
  }
  if (Array.isArray(entry.options))
    spec.options = entry.options.map(readOption).filter((option) => option !== undefined)
  if (Array.isArray(entry.extensions))
    spec.extensions = entry.extensions.filter((extension): extension is string => typeof extension === 'string')
  return spec
}

/**
 * The manifest's inputs as the form can draw them. The manifest comes from the backend unchecked:
 * an entry that is no object or has no textual key is left out, as is every later entry with a
 * key already seen; labels and help lines are plain text; malformed options, extensions and path
 * defaults are dropped.
 */
export function declaredInputs(declared: unknown): InputSpec[] {
  if (!Array.isArray(declared)) return []
  const seen = new Set<string>()
  const inputs: InputSpec[] = []
  for (const entry of declared) {
    const spec = readInput(entry)
    if (!spec || seen.has(spec.key)) continue
    seen.add(spec.key)
    inputs.push(spec)
  }
  return inputs
}
