import { Lock, RefreshCw } from 'lucide-react'
import type { Entitlement } from '../../backend/records'
import { AutomationIcon } from '../../components/AutomationIcon'
import { Button } from '../../components/Button'
import { ErrorBoundary } from '../../components/ErrorBoundary'
import { Notice } from '../../components/Notice'
import { blockReason } from '../../lib/availability'
import type { AppInfo } from '../../native/nativeBridge'

export type AutomationListProps = {
  entitlements: Entitlement[] | null
  error: string | null
  app: AppInfo
  onOpen: (slug: string) => void
  onReload: () => void
}

const PLACEHOLDER_COUNT = 3
const gridClasses = 'grid grid-cols-[repeat(auto-fill,minmax(280px,1fr))] gap-4'

/** The user's automations as cards; after a failed reload the last good list stays below the error. */
export function AutomationList({ entitlements, error, app, onOpen, onReload }: AutomationListProps) {
  const loading = entitlements === null && error === null
  return (
    <div className="mx-auto max-w-5xl p-10">
      <h1 className="font-display text-3xl font-medium text-fg-strong">Ihre Automationen</h1>
      <p className="mt-2 mb-8 text-fg-muted">Wählen Sie eine Automation, um sie auf diesem Computer auszuführen.</p>
      {error !== null && (
        <div className="mb-6 flex items-start gap-4">
          <Notice tone="danger" className="flex-1">
            {error}
          </Notice>
          <Button icon={RefreshCw} onClick={onReload}>
            Erneut versuchen
          </Button>
        </div>
      )}
      {loading && (
        <div data-slot="placeholders" aria-busy="true" className={gridClasses}>
          {Array.from({ length: PLACEHOLDER_COUNT }, (_, index) => (
            <div key={index} className="h-36 animate-pulse rounded-brand bg-surface" />
          ))}
        </div>
      )}
      {entitlements?.length === 0 && <NoAutomations />}
      {entitlements && entitlements.length > 0 && (
        <ul className={gridClasses}>
          {entitlements.map((entitlement) => (
            <li key={entitlement.grant_id} className="flex empty:hidden">
              {/* A card that cannot be drawn is left out; the others stay. */}
              <ErrorBoundary fallback={null}>
                <AutomationCard entitlement={entitlement} app={app} onOpen={() => onOpen(entitlement.slug)} />
              </ErrorBoundary>
            </li>
          ))}
        </ul>
      )}
    </div>
  )
}

function NoAutomations() {
  return (
    <div className="rounded-brand border border-dashed border-border-strong px-8 py-14 text-center">
      <h2 className="font-display text-xl font-medium text-fg-strong">Noch keine Automationen</h2>
      <p className="mx-auto mt-2 max-w-md text-fg-muted">
        Sobald Ostrel Forge eine Automation für Sie freischaltet, erscheint sie hier. Sie müssen nichts weiter tun.
      </p>
    </div>
  )
}

type AutomationCardProps = { entitlement: Entitlement; app: AppInfo; onOpen: () => void }

// An unavailable card still opens: its page explains why it cannot run.
function AutomationCard({ entitlement, app, onOpen }: AutomationCardProps) {
  const unavailable = blockReason(entitlement, app) !== null
  return (
    <button
      type="button"
      data-slot="automation-card"
      onClick={onOpen}
      className="flex w-full flex-col rounded-brand border border-border bg-surface p-5 text-left transition-[border-color,scale] duration-200 ease-brand hover:border-border-strong active:scale-[0.99]"
    >
      <div className="mb-4 flex w-full items-start justify-between">
        <span className="flex size-10 items-center justify-center rounded-brand bg-surface-2 text-fg-strong">
          <AutomationIcon name={entitlement.icon} />
        </span>
        {unavailable && (
          <span className="inline-flex items-center gap-1 rounded-full bg-warning-bg px-2 py-0.5 text-xs text-warning">
            <Lock size={12} aria-hidden />
            Nicht verfügbar
          </span>
        )}
      </div>
      <h2 className="font-display text-lg font-medium text-fg-strong">{entitlement.name}</h2>
      <p className="mt-1 line-clamp-3 text-sm text-fg-muted">{entitlement.description}</p>
    </button>
  )
}
