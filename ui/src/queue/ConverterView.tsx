import { useState, useSyncExternalStore } from 'react';
import { ConverterControls } from './ConverterControls';
import { ConverterStore, type ConverterConfig } from './converterStore';
import { QueueTable } from './QueueTable';
import { countStatuses } from './types';

/** A store made when the view is entered and dropped when it is left. */
export function useOwnStore<K extends string>(makeConfig: () => ConverterConfig<K>): ConverterStore<K> {
  const [store] = useState(() => new ConverterStore(makeConfig()));
  return store;
}

export function ConverterView<K extends string>({ store }: { store: ConverterStore<K> }) {
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const { config } = store;
  const { items } = state;
  const counts = countStatuses(items);

  return (
    <div className="container">
      <h1>{config.title}</h1>

      <ConverterControls store={store} state={state} counts={counts} />

      {items.length === 0 ? (
        <div className="empty-state">
          <p>{config.emptyText}</p>
        </div>
      ) : (
        <QueueTable items={items} badges={config.badges} showFormat={config.formats !== undefined} actions={store} />
      )}

      <div className="footer">
        <p>
          Total: {items.length} | Pending: {counts.pending} | Converting: {counts.converting} | Completed:{' '}
          {counts.completed}
        </p>
      </div>
    </div>
  );
}
