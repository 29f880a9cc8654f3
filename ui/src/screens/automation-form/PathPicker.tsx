import { File, FolderOpen, X } from 'lucide-react'
import type { InputSpec } from '../../backend/records'
import { Button } from '../../components/Button'
import { cn } from '../../lib/cn'
import { openFileDialog } from '../../native/fileDialog'
import {
  baseName,
  chooseButtonName,
  chooseButtonText,
  fileDialogOptions,
  pathEntries,
  showsChooseButton,
  valueWithChosen,
  valueWithoutPath,
  type PathType,
} from './formRules'

export type PathPickerProps = {
  id: string
  spec: InputSpec & { type: PathType }
  value: unknown
  disabled: boolean
  invalid: boolean
  describedBy: string | undefined
  onChange: (value: unknown) => void
}

/** Chooses files or a folder through the native dialog and lists what was chosen. */
export function PathPicker({ id, spec, value, disabled, invalid, describedBy, onChange }: PathPickerProps) {
  const type = spec.type
  const entries = pathEntries(value)
  const Icon = type === 'folder' ? FolderOpen : File
  const buttonText = chooseButtonText(type, entries.length)

  // A failing dialog changes nothing, like a cancelled one.
  async function choose() {
    let chosen: string | string[] | null
    try {
      chosen = await openFileDialog(fileDialogOptions(type, spec))
    } catch {
      return
    }
    if (chosen !== null) onChange(valueWithChosen(type, value, chosen))
  }

  return (
    <div
      data-slot="path-picker"
      className={cn(
        'divide-y divide-border rounded-brand border bg-surface',
        invalid ? 'border-danger' : 'border-border-strong',
      )}
    >
      {entries.map((path) => (
        <div key={path} className="flex items-center gap-3 px-3 py-2">
          <Icon size={16} aria-hidden className="shrink-0 text-fg-muted" />
          <div className="min-w-0 flex-1">
            <p className="truncate text-fg-strong">{baseName(path)}</p>
            <p className="truncate text-sm text-fg-muted" title={path}>
              {path}
            </p>
          </div>
          <Button
            variant="ghost"
            icon={X}
            aria-label={`${baseName(path)} entfernen`}
            disabled={disabled}
            onClick={() => onChange(valueWithoutPath(type, value, path))}
            className="px-2"
          />
        </div>
      ))}
      {showsChooseButton(type, entries.length) && (
        <Button
          id={id}
          variant="ghost"
          icon={Icon}
          aria-label={chooseButtonName(spec.label, buttonText)}
          aria-describedby={describedBy}
          disabled={disabled}
          onClick={choose}
          className="w-full justify-start"
        >
          {buttonText}
        </Button>
      )}
    </div>
  )
}
