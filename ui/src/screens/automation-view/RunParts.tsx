import { ExternalLink, FolderOpen } from 'lucide-react'
import { Button } from '../../components/Button'
import { cn } from '../../lib/cn'
import { splitPath } from '../../lib/paths'
import { plainText } from '../../lib/plainText'
import { progressPercent, type LogLine, type ResultFile } from './runRules'

export function ProgressBar({ fraction, caption }: { fraction: unknown; caption: string }) {
  const percent = progressPercent(fraction)
  return (
    <div>
      <div
        role="progressbar"
        aria-label="Fortschritt"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent === null ? undefined : Math.round(percent)}
        className="h-1.5 overflow-hidden rounded-full bg-surface-2"
      >
        {percent === null ? (
          <div className="h-full w-1/3 animate-pulse rounded-full bg-accent" />
        ) : (
          <div className="h-full rounded-full bg-accent transition-[width] duration-300 ease-brand" style={{ width: `${percent}%` }} />
        )}
      </div>
      <p data-slot="progress-caption" className="mt-2 text-sm text-fg-muted">
        {caption}
      </p>
    </div>
  )
}

// The folder part gives way first, so the file's name stays whole as long as the row can hold it.
function ShortPath({ path }: { path: string }) {
  const { folder, name } = splitPath(path)
  return (
    <p data-slot="result-path" className="flex text-xs text-fg-muted" title={path}>
      <span className="min-w-0 truncate">{folder}</span>
      <span data-slot="result-name" className="max-w-full shrink-0 truncate">
        {name}
      </span>
    </p>
  )
}

type ResultListProps = {
  files: readonly ResultFile[]
  onOpen: (path: string) => void
  onReveal: (path: string) => void
}

export function ResultList({ files, onOpen, onReveal }: ResultListProps) {
  return (
    <ul data-slot="result-list" className="divide-y divide-border rounded-brand border border-border bg-surface">
      {files.map((file, index) => {
        const path = plainText(file.path) ?? ''
        return (
          <li key={index} className="flex items-center gap-3 px-4 py-3">
            <div className="min-w-0 flex-1">
              <p className="truncate text-fg-strong">{plainText(file.label) ?? ''}</p>
              <ShortPath path={path} />
            </div>
            <Button icon={ExternalLink} onClick={() => onOpen(path)}>
              Öffnen
            </Button>
            <Button variant="ghost" icon={FolderOpen} onClick={() => onReveal(path)}>
              Im Ordner zeigen
            </Button>
          </li>
        )
      })}
    </ul>
  )
}

const levelTone: Readonly<Record<string, string>> = { warning: 'text-warning', error: 'text-danger' }

export function LogPanel({ lines }: { lines: readonly LogLine[] }) {
  return (
    <details data-slot="log-panel">
      <summary className="cursor-pointer text-sm text-fg-muted hover:text-fg-strong">Protokoll anzeigen</summary>
      <ol className="selectable mt-2 flex max-h-56 flex-col gap-1 overflow-y-auto rounded-brand bg-surface p-3 font-mono text-xs">
        {lines.map((line, index) => (
          <li key={index} className={cn('text-fg', typeof line.level === 'string' && Object.hasOwn(levelTone, line.level) && levelTone[line.level])}>
            {plainText(line.message) ?? ''}
          </li>
        ))}
      </ol>
    </details>
  )
}
